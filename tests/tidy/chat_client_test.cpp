/*
 * Checks a chat call from the settings to the cleaned text. The first tests take the pure steps
 * alone: building the JSON body, limiting the timeout and cleaning the reply. The later ones run
 * chat_completion() against loopback servers, which takes all of those steps and returns either
 * text or an error message. RawServer keeps the request bytes exactly as they arrived, so headers
 * and body can be compared literally.
 */
#include "tidy/chat_client.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <string>

#include "support/loopback_server.h"

#include <thread>

namespace tovik::tidy {
namespace {

// Keys come out in alphabetical order at each level, so the text is stable enough to compare
// whole. An empty system text still produces its message, the largest 64-bit count is written
// without rounding, 0.0 keeps its decimal point and é stays UTF-8 instead of becoming an escape.
TEST(TidyChatClient, RequestBody) {
    EXPECT_EQ(chat_request_body("velmo_9b", "sys \"q\"", "<transcript>\nhi\n</transcript>", 512, 0.2),
              R"({"chat_template_kwargs":{"enable_thinking":false},"max_tokens":512,"messages":[)"
              R"({"content":"sys \"q\"","role":"system"},{"content":"<transcript>\nhi\n</transcript>","role":"user"}],)"
              R"("model":"velmo_9b","temperature":0.2})");
    EXPECT_EQ(chat_request_body("m", "", "\u00e9", 18446744073709551615ull, 0.0),
              R"({"chat_template_kwargs":{"enable_thinking":false},"max_tokens":18446744073709551615,"messages":[)"
              R"({"content":"","role":"system"},{"content":"é","role":"user"}],"model":"m","temperature":0.0})");
}

// Settings below one second, negative ones and NaN all give the floor of 1. NaN needs its own row
// because every ordered comparison with it is false. Positive infinity becomes a large finite
// number, so the result can still be converted to a real wait.
TEST(TidyChatClient, TimeoutRule) {
    struct Case {
        double setting, seconds;
    };
    const Case cases[] = {
        {0.0, 1.0},
        {-5.0, 1.0},
        {0.5, 1.0},
        {std::nan(""), 1.0},
        {2.5, 2.5},
        {20.0, 20.0},
        {1.0, 1.0},
        {std::numeric_limits<double>::infinity(), 2'000'000.0},
        {-std::numeric_limits<double>::infinity(), 1.0},
    };
    for (const auto& c : cases) EXPECT_EQ(chat_timeout_seconds(c.setting), c.seconds) << c.setting;
}

// Text up to the last closing think tag goes, so "<think>a</think>b</think> c" leaves "c", while
// an unclosed tag loses just the tag. Quotes come off as an outer pair with no quote inside, and
// spaces within them stay. An echoed instruction must fill its line to be removed, and its line
// break remains, which is why "Hello." and "Bye." end up with an empty line between them.
TEST(TidyChatClient, CleanReply) {
    struct Case {
        std::string reply, cleaned;
    };
    const Case cases[] = {
        {"<think>hmm, let me see</think>The answer.", "The answer."},
        {"<think>a</think>b</think> c", "c"},
        {"<think>unclosed", "unclosed"},
        {"```\nline one\nline two\n```", "line one\nline two"},
        {"```text\r\nline one\r\nline two\r\n```", "line one\nline two"},
        {"```", ""},
        {"```js", ""},
        {"```\nonly opened", "only opened"},
        {"OUTPUT: the answer", "the answer"},
        {"Formatted text:Output: x", "x"},
        {"Output: Final text: x", "Final text: x"},
        {"Here is the formatted text:\n\nx", "x"},
        {"\"quoted\"", "quoted"},
        {"\"a \"b\" c\"", "\"a \"b\" c\""},
        {"\"", "\""},
        {"\"\"", ""},
        {"  <transcript>\n</transcript>  <transcript> ", ""},
        {"<transcript>Hello there</transcript>", "Hello there"},
        {"Hello.\nReturn only the final text.\n", "Hello."},
        {"Reply with ONLY the formatted text\nHello.", "Hello."},
        {"Hello.\nPlease return only the final text.", "Hello.\nPlease return only the final text."},
        {"Hello.\n  reply with only the final text.  \nBye.", "Hello.\n\nBye."},
        {"\" spaced \"", " spaced "},
        {"  plain  ", "plain"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_llm_reply(c.reply), c.cleaned) << c.reply;
}

// Starts from the default settings, so a test states just what it changes. The ten-second timeout
// bounds a call whose server never answers.
settings::Config config_for(std::string url) {
    settings::Config config = settings::default_config();
    config.velmoURL = std::move(url);
    config.velmoModel = "velmo_9b";
    config.llmTimeout = 10.0;
    return config;
}

// Accepts one connection on a free loopback port, keeps the raw request bytes and answers with a
// fixed response.
class RawServer {
public:
    // The port in the address is zero, so the system picks a free one and getsockname() reads it
    // back for url(). Listening starts before the constructor returns, so a client can connect
    // even if the thread has not reached accept() yet. The thread starts last, when all the
    // members it uses exist.
    explicit RawServer(std::string response) : response_(std::move(response)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        ::listen(fd_, 1);
        thread_ = std::thread([this] { serve(); });
    }
    // Shutting the socket down wakes a thread still waiting in accept(), so the join ends even if
    // no client came. The join is required: destroying a std::thread that is still joinable
    // terminates the program.
    ~RawServer() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        if (thread_.joinable()) thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1/chat/completions"; }
    // The request as received; call after the client has its answer.
    std::string request() {
        if (thread_.joinable()) thread_.join();
        return request_;
    }

private:
    // A request may arrive in several pieces, so reading goes on until the headers and the whole
    // announced body are in. Answering earlier could cut the recorded body short.
    void serve() {
        const int client = ::accept(fd_, nullptr, nullptr);
        if (client < 0) return;
        char buffer[4096];
        while (true) {
            const std::size_t head_end = request_.find("\r\n\r\n");
            if (head_end != std::string::npos) {
                const std::size_t at = request_.find("Content-Length: ");
                // 16 is the length of "Content-Length: ", and stoul() stops at the line end after
                // the digits. A request without that header counts as having no body.
                const std::size_t length = at == std::string::npos ? 0 : std::stoul(request_.substr(at + 16));
                // The 4 covers the blank line after the headers. With head_end at 120 and a length
                // of 30, reading stops at 154 bytes.
                if (request_.size() >= head_end + 4 + length) break;
            }
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            // Zero means the client closed its side and a negative value is an error. Either way
            // the response is still sent.
            if (n <= 0) break;
            request_.append(buffer, static_cast<std::size_t>(n));
        }
        ::send(client, response_.data(), response_.size(), MSG_NOSIGNAL);
        ::close(client);
    }

    std::string response_;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::string request_;
};

// The reason phrase is a filler, so results depend on the status number. The length is counted in
// bytes, and "Connection: close" matches a server that takes one connection.
std::string http_reply(int status, std::string_view body) {
    return "HTTP/1.1 " + std::to_string(status) +
           " X\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + std::string(body);
}

// The line breaks on both sides demand a whole header line, so a longer value with the same start
// does not match. The request line has no break before it and cannot be found this way.
bool has_line(const std::string& request, const std::string& line) {
    return request.find("\r\n" + line + "\r\n") != std::string::npos;
}

// An empty key must leave the header out entirely. Other keys are sent unchanged, so the leading
// space of " spaced key " gives two spaces after Bearer.
TEST(TidyChatClient, SendsTheExactRequest) {
    struct Case {
        std::string key;
        std::string authorization_line;  // empty: no Authorization header
    };
    const Case cases[] = {
        {"", ""},
        {"sk-test", "Authorization: Bearer sk-test"},
        {" spaced key ", "Authorization: Bearer  spaced key "},
    };
    // The content is " Output: "Hi there." " once decoded. Trimming, dropping the label and
    // removing the quotes leave "Hi there.", which shows that the reply passes through the
    // cleaning step.
    const std::string reply_body =
        R"({"id":"x","choices":[{"index":0,"message":{"role":"assistant","content":" Output: \"Hi there.\" "}}]})";
    for (const auto& c : cases) {
        RawServer server(http_reply(200, reply_body));
        settings::Config config = config_for(server.url());
        config.velmoAPIKey = c.key;
        auto reply = chat_completion(config, "system text", "<transcript>\nhi\n</transcript>", 512, 0.2);
        ASSERT_TRUE(reply.has_value()) << reply.error();
        EXPECT_EQ(*reply, "Hi there.");
        const std::string request = server.request();
        EXPECT_TRUE(request.starts_with("POST /v1/chat/completions HTTP/1.1\r\n")) << request;
        EXPECT_TRUE(has_line(request, "Content-Type: application/json")) << request;
        if (c.authorization_line.empty()) {
            EXPECT_EQ(request.find("Authorization"), std::string::npos) << request;
        } else {
            EXPECT_TRUE(has_line(request, c.authorization_line)) << request;
        }
        const std::string body =
            chat_request_body("velmo_9b", "system text", "<transcript>\nhi\n</transcript>", 512, 0.2);
        EXPECT_TRUE(request.ends_with("\r\n\r\n" + body)) << request;
    }
}

// The status is judged before the body: 500 fails despite good JSON, while 399 is still read. A
// 200 whose first choice has no string content gives "no reply". Content that is empty after
// cleaning is a success with empty text, not an error.
TEST(TidyChatClient, ReplyErrors) {
    struct Case {
        std::string name;
        int status;
        std::string body;
        std::string result;  // the cleaned reply, or the error text after "error: "
    };
    const Case cases[] = {
        {"500 with a good body", 500, R"({"choices":[{"message":{"content":"x"}}]})", "error: HTTP 500"},
        {"401", 401, "", "error: HTTP 401"},
        {"400", 400, "{}", "error: HTTP 400"},
        {"399 is read", 399, R"({"choices":[{"message":{"content":"ok"}}]})", "ok"},
        {"no choices", 200, R"({"id":1})", "error: no reply"},
        {"empty choices", 200, R"({"choices":[]})", "error: no reply"},
        {"choices not an array", 200, R"({"choices":{"0":1}})", "error: no reply"},
        {"null content", 200, R"({"choices":[{"message":{"content":null}}]})", "error: no reply"},
        {"number content", 200, R"({"choices":[{"message":{"content":5}}]})", "error: no reply"},
        {"no message", 200, R"({"choices":[{"text":"x"}]})", "error: no reply"},
        {"array body", 200, R"([1])", "error: no reply"},
        {"only tags", 200, R"({"choices":[{"message":{"content":"<transcript> </transcript>"}}]})", ""},
        {"second choice ignored", 200, R"({"choices":[{"message":{"content":"a"}},{"message":{"content":"b"}}]})", "a"},
    };
    for (const auto& c : cases) {
        RawServer server(http_reply(c.status, c.body));
        auto reply = chat_completion(config_for(server.url()), "s", "u", 10, 0.0);
        const std::string got = reply ? *reply : "error: " + reply.error();
        EXPECT_EQ(got, c.result) << c.name;
    }
}

TEST(TidyChatClient, BodyThatIsNotJson) {
    RawServer server(http_reply(200, "not json"));
    auto reply = chat_completion(config_for(server.url()), "s", "u", 10, 0.0);
    ASSERT_FALSE(reply.has_value());
    EXPECT_NE(reply.error().find("line 1"), std::string::npos) << reply.error();
}

// Plain http is accepted for loopback, so the first call gets as far as a refused connection. The
// same scheme with another host is turned down for its address. "onnect" matches with either a
// capital or a small c.
TEST(TidyChatClient, ConnectionFailuresAndAddresses) {
    const int port = test::unused_loopback_port();
    auto refused = chat_completion(config_for("http://127.0.0.1:" + std::to_string(port) + "/v1"), "s", "u", 10, 0.2);
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().find("onnect"), std::string::npos) << refused.error();

    auto plain = chat_completion(config_for("http://api.example.com/v1/chat/completions"), "s", "u", 10, 0.2);
    ASSERT_FALSE(plain.has_value());
    EXPECT_EQ(plain.error(), "only https addresses are allowed, except for this computer");

    auto empty = chat_completion(config_for(""), "s", "u", 10, 0.2);
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error(), "bad address: ");

    settings::Config broken_key = config_for("http://127.0.0.1:" + std::to_string(port) + "/v1");
    // A line break in the key would end its header and start another one. Whichever step refuses
    // the call, the error text must not repeat the key.
    broken_key.velmoAPIKey = "sk-secret\r\nX-Evil: 1";
    auto refused_key = chat_completion(broken_key, "s", "u", 10, 0.2);
    ASSERT_FALSE(refused_key.has_value());
    EXPECT_EQ(refused_key.error().find("sk-secret"), std::string::npos) << refused_key.error();
}

TEST(TidyChatClient, TimeOutEndsTheCall) {
    test::LoopbackServer server;
    server.server().Post("/slow", [&](const httplib::Request&, httplib::Response& res) {
        server.hang();
        res.set_content("{}", "application/json");
    });
    server.start();
    settings::Config config = config_for(server.url("/slow"));
    config.llmTimeout = 0.0;  // the floor: one second
    auto reply = chat_completion(config, "s", "u", 10, 0.2);
    // The handler is let go before the assertions, because a failing ASSERT leaves the test at
    // once and would skip a later release.
    server.release();
    ASSERT_FALSE(reply.has_value());
    EXPECT_NE(reply.error().find("imed out"), std::string::npos) << reply.error();
}

}  // namespace
}  // namespace tovik::tidy
