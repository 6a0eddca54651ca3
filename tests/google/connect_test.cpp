/*
 * Drives connect_google and the connect and disconnect commands against the fake Google server,
 * with a second thread playing the user's browser. Each test that connects sets needs_.on_open
 * first, because the flow hands the consent address to it; that callback takes the loopback port
 * out of redirect_uri, fetches the consent redirect and starts the thread that sends request lines
 * to the port. The flow runs on the test's own thread meanwhile, so what the browser thread writes
 * may be read only after it has been joined. The checks then cover the answers the browser got,
 * the token exchange, the stored entry, and the status and events that the commands leave behind.
 */
#include "google/connect.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

#include "google/calendar.h"
#include "google/google_test_support.h"
#include "google/status.h"

namespace tovik::google {
namespace {

using core::Json;
using namespace std::chrono_literals;

// What every request to the loopback port gets back, byte for byte.
const std::string kAnswer =
    "HTTP/1.1 200 OK\r\n"
    "Content-Type: text/html; charset=utf-8\r\n"
    "Content-Length: 204\r\n"
    "Connection: close\r\n"
    "\r\n"
    "<!doctype html><meta charset=utf-8><title>Tovik</title>"
    "<body style=\"font:16px system-ui;padding:48px;color:#17122B;background:#F7F5F0\">"
    "<h2>You're connected.</h2><p>Close this tab and go back to Tovik.</p>";

// Opens a TCP connection to the loopback address and hands the descriptor to the caller, who has
// to close it. -1 means that the connection failed, and nothing is left to close then.
int connect_to(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port and address go into the structure in network byte order: port 8080 is 0x1F90 and has to
    // be stored as the bytes 1F 90 on every machine.
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends the bytes on a new connection and answers everything that comes back until the flow closes it.
std::string knock(int port, const std::string& bytes) {
    const int fd = connect_to(port);
    // Text in place of an answer lets a test expect a closed port with a plain string comparison,
    // as the PKCE test does after its flow has ended.
    if (fd < 0) return "(no connection)";
    // An empty step sends nothing and shuts down the sending side, so the flow sees the end of the
    // input at once instead of waiting for bytes. MSG_NOSIGNAL turns a send on a closed connection
    // into an error; without it SIGPIPE would end the whole test program.
    if (!bytes.empty())
        (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    else
        ::shutdown(fd, SHUT_WR);
    std::string got;
    char buffer[4096];
    // recv gives 0 once the flow has closed the connection and a negative number on an error. Both
    // end the loop, and an answer that arrives in several pieces is still put together whole.
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return got;
}

// Replaces each occurrence of from. The search goes on behind the inserted text, so a value that
// happens to contain the placeholder is not expanded again. from must not be empty, as an empty
// text is found at every position and the loop would not end.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Adds the browser thread to the Google fixture. browse must be called before the flow starts, so
// that on_open is in place when the flow wants the consent page opened.
class ConnectTest : public test::GoogleTest {
protected:
    // A failed ASSERT leaves a test before its own join, and destroying a std::thread that is
    // still joinable terminates the program. The thread also writes to answers_, so it must have
    // ended before the fixture goes.
    void TearDown() override {
        if (browser_.joinable()) browser_.join();
        GoogleTest::TearDown();
    }

    // The test's browser: on the opening of the consent page, asks the fake consent page for the
    // redirect (without following it), then sends each step to the loopback port on a connection of its
    // own. In a step, {state} is the flow's state and {consent} the query the consent page sent back;
    // "SILENT" opens a connection that sends nothing until the next step has been answered.
    void browse(std::vector<std::string> steps) {
        needs_.on_open = [this, steps](const std::string& url) -> std::expected<void, std::string> {
            consent_url_ = url;
            // The parser also decodes percent escapes, so redirect_uri comes out as a plain
            // address, and the digits behind its last colon are the port the flow listens on.
            const auto query = parse_callback_query(url.substr(url.find('?') + 1));
            const std::string redirect = query.at("redirect_uri");
            const int port = std::stoi(redirect.substr(redirect.rfind(':') + 1));
            std::string consent_query;
            // httplib leaves redirects alone unless told to follow them, so the 302 and its
            // Location stay visible here. On any other answer consent_query stays empty, and a
            // {consent} step then knocks with an empty query.
            httplib::Client consent(server_.base());
            if (auto res = consent.Get(url.substr(url.find("/o/oauth2"))); res && res->status == 302) {
                const std::string location = res->get_header_value("Location");
                consent_query = location.substr(location.find('?') + 1);
            }
            // knock blocks until its connection is answered, so the steps run on a thread of their
            // own and on_open can return to the flow. Everything but answers_ is captured by
            // value, since the locals of this callback are gone while the thread still runs.
            browser_ = std::thread([this, steps, port, state = query.at("state"), consent_query] {
                // -1 stands for no silent connection. One is held at a time and closed by the next
                // ordinary step, so a SILENT step has to be followed by such a step.
                int silent = -1;
                for (const auto& step : steps) {
                    if (step == "SILENT") {
                        silent = connect_to(port);
                        continue;
                    }
                    // Adds one entry for each step that knocks, in step order, which lets a test
                    // compare the count with its list of steps.
                    answers_.push_back(
                        knock(port, replaced(replaced(step, "{state}", state), "{consent}", consent_query)));
                    if (silent >= 0) {
                        ::close(silent);
                        silent = -1;
                    }
                }
            });
            return {};
        };
    }

    // Has to be joined before another flow opens the consent page: assigning a new thread over a
    // joinable one terminates the program.
    std::thread browser_;
    std::string consent_url_;
    // Filled by the browser thread without a lock, so it may be read or cleared only while that
    // thread isn't running.
    std::vector<std::string> answers_;
    // The first value is the deadline of the whole flow and the last the wait granted to one
    // connection. With 300 ms against 3000 ms a silent connection runs out while there is plenty
    // of time left for the real redirect.
    ConnectWaits quick_{3000ms, 20ms, 300ms};
};

// Builds the expected error for the Failed kind, so that a single comparison covers kind and text.
GoogleError failed(std::string_view text) { return {GoogleError::Kind::Failed, std::string(text)}; }

// Each row lists what the browser sends and how the flow must end. A request that doesn't carry
// the flow's own state is passed over and the flow keeps waiting; the first one that does decides
// the outcome. Each knock gets the same page, whether it decided anything or not.
TEST_F(ConnectTest, CallbackTable) {
    // Two rows need a second look. With state={state}&state=B the later value wins, so the state
    // no longer matches and the request is passed over. The line with the byte \xff carries the
    // right state and access_denied, so it would end the flow as declined if it were read; that
    // the flow goes on shows that the whole line was dropped.
    struct Case {
        std::string name;
        std::vector<std::string> steps;
        std::optional<GoogleError> error;  // none: connected
    } cases[] = {
        {"icon first, then the redirect",
         {"GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n", "GET /?{consent} HTTP/1.1\r\n\r\n"},
         std::nullopt},
        {"another state is ignored",
         {"GET /?state=other&code=x HTTP/1.1\r\n", "GET /?{consent} HTTP/1.1\r\n"},
         std::nullopt},
        {"the later state counts",
         {"GET /?state={state}&state=B&code=x HTTP/1.1\r\n", "GET /?{consent} HTTP/1.1\r\n"},
         std::nullopt},
        {"no query", {"GET / HTTP/1.1\r\n", "GET /?{consent} HTTP/1.1\r\n"}, std::nullopt},
        {"an empty connection", {"", "GET /?{consent} HTTP/1.1\r\n"}, std::nullopt},
        {"a line that is not UTF-8 counts as empty",
         {"GET /?state={state}&error=access_denied&x=\xff HTTP/1.1\r\n", "GET /?{consent} HTTP/1.1\r\n"},
         std::nullopt},
        {"tabs separate words", {"GET\t/?{consent}\tHTTP/1.1\n"}, std::nullopt},
        {"a silent connection times out", {"SILENT", "GET /?{consent} HTTP/1.1\r\n"}, std::nullopt},
        {"declined",
         {"GET /?error=access_denied&state={state} HTTP/1.1\r\n"},
         GoogleError{GoogleError::Kind::Declined, ""}},
        {"another error", {"GET /?error=server_error&state={state} HTTP/1.1\r\n"}, failed(kNotLetInText)},
        {"no code and no error", {"GET /?state={state} HTTP/1.1\r\n"}, failed(kNotLetInText)},
        {"a code Google doesn't know",
         {"GET /?state={state}&code=bogus HTTP/1.1\r\n"},
         GoogleError{GoogleError::Kind::Refused, "status 400", 400}},
        {"nothing comes", {}, failed(kTimedOutText)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one fixture, so what a connected row has left behind must go. Its stored
        // entry would otherwise still be there when a later row expects a failure without one.
        test::restart_program();
        fakes_.credentials->secrets.clear();
        answers_.clear();
        browse(c.steps);
        ConnectWaits waits = quick_;
        // Without any step only the deadline can end the flow, so that row cuts it from 3000 ms to
        // 300 ms.
        if (c.steps.empty()) waits.deadline = 300ms;
        auto result = connect_google(needs_, waits);
        // connect_google can return while the thread is still receiving its last answer; the join
        // makes answers_ complete before it is counted below.
        if (browser_.joinable()) browser_.join();
        if (c.error) {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), *c.error);
            EXPECT_FALSE(google_connected());
            EXPECT_FALSE(stored_entry());
        } else {
            ASSERT_TRUE(result.has_value()) << result.error().message;
            EXPECT_TRUE(google_connected());
            auto tokens = tokens_from_json(stored_entry().value_or(""));
            ASSERT_TRUE(tokens.has_value());
            EXPECT_EQ(tokens->email, "ada@example.com");
        }
        // SILENT adds no answer, so it is left out: the row with SILENT and a redirect has two
        // steps but one answer.
        const std::size_t knocks =
            std::count_if(c.steps.begin(), c.steps.end(), [](const std::string& s) { return s != "SILENT"; });
        ASSERT_EQ(answers_.size(), knocks);
        for (const auto& answer : answers_) EXPECT_EQ(answer, kAnswer);
    }
}

// A limit on single reads can't catch this client, since its next byte is always due within about
// 20 ms. Only limits on the whole connection and the whole flow can, so the test measures how long
// connect_google takes.
TEST_F(ConnectTest, AClientTricklingBytesCantHoldTheFlowPastItsDeadline) {
    // The trickler sends its request one byte every 20 ms, so that no single read ever waits long; it
    // stops when the flow closes the connection, or after 5 s.
    std::atomic<bool> stop{false};
    std::thread trickler;
    needs_.on_open = [&](const std::string& url) -> std::expected<void, std::string> {
        const std::string redirect = parse_callback_query(url.substr(url.find('?') + 1)).at("redirect_uri");
        const int port = std::stoi(redirect.substr(redirect.rfind(':') + 1));
        trickler = std::thread([&stop, port] {
            const int fd = connect_to(port);
            if (fd < 0) return;
            // The text is longer than kMaxRequestLine and holds no line feed, so it never becomes
            // a complete request line.
            const std::string line = "GET /?" + std::string(kMaxRequestLine, 'a');
            const auto give_up = std::chrono::steady_clock::now() + 5s;
            // At 20 ms a byte, 5 s are enough for about 250 bytes, and either stop or the time
            // limit ends the loop before the text runs out if it is longer than that.
            for (std::size_t i = 0; i < line.size() && !stop && std::chrono::steady_clock::now() < give_up; ++i) {
                // Once the flow has closed the connection, a later send fails. MSG_NOSIGNAL makes
                // that a return value instead of a signal, and the thread ends early.
                if (::send(fd, &line[i], 1, MSG_NOSIGNAL) != 1) break;
                std::this_thread::sleep_for(20ms);
            }
            ::close(fd);
        });
        return {};
    };
    // In the first row the 500 ms deadline cuts off a connection that could have gone on for 10 s.
    // In the second the connection is given up after 300 ms and the flow waits on for another
    // client until 900 ms are over. Both must be reported as the same timeout.
    struct Case {
        std::string name;
        ConnectWaits waits;
    } cases[] = {
        {"the deadline comes first", {500ms, 20ms, 10'000ms}},
        {"the connection's own wait comes first", {900ms, 20ms, 300ms}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous row left stop set to end its trickler, and a new one would quit at once.
        stop = false;
        const auto started = std::chrono::steady_clock::now();
        auto result = connect_google(needs_, c.waits);
        const auto took = std::chrono::steady_clock::now() - started;
        // The time is taken before this, so the trickler's own ending isn't counted. With stop set
        // the thread leaves its loop after the current byte, and the join doesn't have to wait for
        // the 5 s limit.
        stop = true;
        trickler.join();
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), failed(kTimedOutText));
        EXPECT_LT(took, c.waits.deadline + 1500ms);
    }
}

// Idle connections (more than are read side by side) never hold up the browser's redirect: it is
// answered while each of them still has its whole wait, well within the flow's deadline.
TEST_F(ConnectTest, IdleConnectionsNeverHoldUpTheRedirect) {
    // Filled by the browser thread and read after the join. The descriptors stay open until then,
    // so all the connections are still idle while the redirect is being handled.
    std::vector<int> idle;
    std::string answer;
    std::thread browser;
    needs_.on_open = [&](const std::string& url) -> std::expected<void, std::string> {
        const auto query = parse_callback_query(url.substr(url.find('?') + 1));
        const std::string redirect = query.at("redirect_uri");
        const int port = std::stoi(redirect.substr(redirect.rfind(':') + 1));
        std::string consent_query;
        httplib::Client consent(server_.base());
        if (auto res = consent.Get(url.substr(url.find("/o/oauth2"))); res && res->status == 302) {
            const std::string location = res->get_header_value("Location");
            consent_query = location.substr(location.find('?') + 1);
        }
        browser = std::thread([&, port, consent_query] {
            // The idle connections are made first, so the redirect arrives as the 41st connection,
            // behind all of them.
            for (int i = 0; i < 40; ++i) idle.push_back(connect_to(port));
            answer = knock(port, "GET /?" + consent_query + " HTTP/1.1\r\n");
        });
        return {};
    };
    // One connection may idle for 60 s while the whole flow has 5 s. A flow that sat out even one
    // idle connection before turning to the redirect would therefore time out.
    auto result = connect_google(needs_, {5'000ms, 20ms, 60'000ms});
    browser.join();
    for (int fd : idle) {
        // A -1 here would mean that fewer than 40 connections were really idling, and the result
        // would prove less than it claims.
        EXPECT_GE(fd, 0);
        if (fd >= 0) ::close(fd);
    }
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_TRUE(google_connected());
    EXPECT_EQ(answer, kAnswer);
}

// kAnswer states a Content-Length of 204, and a browser relies on that number to know where the
// page ends. A change to the page's text has to change the size here and the header in kAnswer
// together.
TEST_F(ConnectTest, TheAnswerIsTheExact204BytePage) {
    EXPECT_EQ(kConfirmationPage.size(), 204u);
    EXPECT_EQ(confirmation_answer(), kAnswer);
}

// Takes the values that differ from run to run out of the consent address and rebuilds the whole
// address around them, so a missing, changed or reordered parameter fails the comparison.
TEST_F(ConnectTest, TheConsentAddressAndTheExchangeCarryPkceAndState) {
    browse({"GET /?{consent} HTTP/1.1\r\n"});
    ASSERT_TRUE(connect_google(needs_, quick_));
    browser_.join();
    const auto query = parse_callback_query(consent_url_.substr(consent_url_.find('?') + 1));
    const std::string state = query.at("state");
    const std::string challenge = query.at("code_challenge");
    const std::string redirect = query.at("redirect_uri");
    EXPECT_EQ(state.size(), 22u);
    // With S256 the challenge is a SHA-256 hash in base64url without padding: 32 bytes are 256
    // bits, and at 6 bits a character they take 43 characters.
    EXPECT_EQ(challenge.size(), 43u);
    EXPECT_TRUE(redirect.starts_with("http://127.0.0.1:"));
    // The prefix checked above has 17 characters: 7 for the scheme with its slashes, 9 for the
    // address and 1 for the colon. The rest is the port.
    const std::string port = redirect.substr(17);
    EXPECT_EQ(
        consent_url_,
        server_.base() +
            "/o/oauth2/v2/auth?client_id=123456789012-test0client0id.apps.example"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A" +
            port +
            "&response_type=code&scope=openid%20email%20https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fcalendar.events%20"
            "https%3A%2F%2Fwww.googleapis.com%2Fauth%2Ftasks&code_challenge=" +
            challenge + "&code_challenge_method=S256&state=" + state +
            "&access_type=offline&include_granted_scopes=true&prompt=consent");
    // The exchange: the fake checked the verifier against the challenge and the redirect address.
    auto exchange = server_.requests_to("/token");
    ASSERT_EQ(exchange.size(), 1u);
    const auto form = test::FakeGoogleServer::form(exchange[0].body);
    std::vector<std::string> names;
    for (const auto& [name, value] : form) names.push_back(name);
    // The indexes below depend on this order: 3 is code_verifier, 4 is grant_type and 5 is
    // redirect_uri.
    EXPECT_EQ(names, (std::vector<std::string>{"client_id", "client_secret", "code", "code_verifier", "grant_type",
                                               "redirect_uri"}));
    EXPECT_EQ(form[3].second.size(), 43u);
    EXPECT_EQ(form[4].second, "authorization_code");
    // The exchange has to repeat the redirect address of the consent request, port included.
    EXPECT_EQ(form[5].second, redirect);
    // The port is closed once the flow has ended.
    EXPECT_EQ(knock(std::stoi(port), "GET / HTTP/1.1\r\n"), "(no connection)");
}

// The browser does the same in each row; only what the token endpoint grants or answers differs. A
// grant that lacks one of the two scopes is given back by a revoke, while an answer without a
// refresh token or without readable JSON leads to none.
TEST_F(ConnectTest, ExchangeOutcomes) {
    const std::string both =
        std::string(test::FakeGoogleServer::kCalendarScope) + " " + test::FakeGoogleServer::kTasksScope;
    struct Case {
        std::string name;
        std::string scope;
        std::optional<std::string> token_answer;  // replaces the fake's own
        // Without an address in the id token the flow still connects, and the stored tokens then
        // have no email.
        std::optional<std::string> id_email;
        // Only the start of the message is compared, as the JSON reader's own words follow the
        // prefix in the last row. None means connected.
        std::optional<std::string> error;
        bool revoked;
    } cases[] = {
        {"extra scopes in another order",
         "email " + std::string(test::FakeGoogleServer::kTasksScope) + " x " + test::FakeGoogleServer::kCalendarScope,
         std::nullopt, "a@b.c", std::nullopt, false},
        {"no id token", both, std::nullopt, std::nullopt, std::nullopt, false},
        {"tasks unticked", "openid email " + std::string(test::FakeGoogleServer::kCalendarScope), std::nullopt, "a@b.c",
         std::string(kTickBothText), true},
        {"scopes split at double blanks",
         std::string(test::FakeGoogleServer::kCalendarScope) + "  " + test::FakeGoogleServer::kTasksScope, std::nullopt,
         "a@b.c", std::nullopt, false},
        {"no refresh token", both, R"({"access_token":"a","scope":")" + both + R"("})", "a@b.c",
         std::string(kNoAccessText), false},
        {"not JSON", both, "<html>", "a@b.c", "Failed to read JSON: ", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::restart_program();
        fakes_.credentials->secrets.clear();
        server_.granted_scope = c.scope;
        server_.id_token_email = c.id_email;
        // Status 200 lets the row's text arrive as a successful answer, so the flow has to fail
        // over its content and not over the status.
        if (c.token_answer) server_.refuse_next("/token", 200, *c.token_answer);
        // The server's list of revoked tokens keeps growing from row to row, so a row looks at the
        // difference only.
        const auto revoked_before = server_.revoked().size();
        browse({"GET /?{consent} HTTP/1.1\r\n"});
        auto result = connect_google(needs_, quick_);
        browser_.join();
        if (c.error) {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().kind, GoogleError::Kind::Failed);
            EXPECT_TRUE(result.error().message.starts_with(*c.error)) << result.error().message;
            EXPECT_FALSE(stored_entry());
        } else {
            ASSERT_TRUE(result.has_value()) << result.error().message;
            EXPECT_EQ(tokens_from_json(*stored_entry())->email, c.id_email);
        }
        EXPECT_EQ(server_.revoked().size() - revoked_before, c.revoked ? 1u : 0u);
    }
}

// Neither failure gets as far as waiting for a connection: first on_open reports that no browser
// could be opened, then the client id is blank.
TEST_F(ConnectTest, FailuresBeforeTheWait) {
    needs_.on_open = [](const std::string&) -> std::expected<void, std::string> {
        return std::unexpected(std::string("no"));
    };
    EXPECT_EQ(connect_google(needs_, quick_).error(), failed(kNoBrowserText));
    env_.set("TOVIK_GOOGLE_DESKTOP_CLIENT_ID", std::string());
    EXPECT_EQ(connect_google(needs_, quick_).error(),
              (GoogleError{GoogleError::Kind::NotSetUp, std::string(kNotSetUpText)}));
    // Still one address after two calls: without a client id the flow stops before it asks for a
    // browser.
    EXPECT_EQ(needs_.opened().size(), 1u);
}

// Names stay as they were sent and only values are decoded, so b%20 keeps its escape. A piece
// without an equals sign is dropped, an empty name is kept, and the last of several equal names
// wins. In %zz only the percent sign is lost, a % with fewer than two characters behind it stays,
// and bytes that aren't UTF-8 become U+FFFD.
TEST_F(ConnectTest, CallbackValuesArePercentDecoded) {
    struct Case {
        std::string query;
        std::map<std::string, std::string> pairs;
    } cases[] = {
        {"code=4%2F0Ab&state=x", {{"code", "4/0Ab"}, {"state", "x"}}},
        {"a=%zzb", {{"a", "zzb"}}},
        {"a=1%4", {{"a", "1%4"}}},
        {"a=%e2%80%9c+x", {{"a", "\u201C x"}}},
        {"a=%ff", {{"a", "\uFFFD"}}},
        {"solo&b%20=1&=2", {{"b%20", "1"}, {"", "2"}}},
        {"s=A&s=B", {{"s", "B"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_callback_query(c.query), c.pairs) << c.query;
    // The query is what follows the first question mark in the line's second word, so /p?x?y=1
    // gives x?y=1. Leading and repeated blanks make no words of their own, and a line with a
    // single word has no query.
    EXPECT_EQ(callback_query_of("GET /?a=1 HTTP/1.1\r\n"), "a=1");
    EXPECT_EQ(callback_query_of("GET"), "");
    EXPECT_EQ(callback_query_of("  GET   /p?x?y=1"), "x?y=1");
}

// Runs the same browser against the commands, which put status, events and log lines around the
// flow.
class ConnectCommandTest : public ConnectTest {
protected:
    // Shares needs_ without owning it: the deleter does nothing, because the fixture destroys its
    // member itself. Every copy of the handle must be gone before the fixture is.
    std::shared_ptr<test::RecordingGoogleNeeds> handle_ =
        std::shared_ptr<test::RecordingGoogleNeeds>(&needs_, [](auto*) {});
};

TEST_F(ConnectCommandTest, AConnectShowsWorkingThenTheOutcome) {
    // The meeting lies in 2099, so that it is still ahead whenever the test runs.
    server_.calendar_answer =
        Json::parse(R"({"items":[{"summary":"Sync","start":{"dateTime":"2099-01-01T10:00:00Z"}}]})");
    browse({"GET /?{consent} HTTP/1.1\r\n"});
    ASSERT_TRUE(google_connect_command(handle_, quick_));
    // Waits for the events instead of reading them straight away, so the test doesn't depend on
    // all three having arrived when the command returns.
    ASSERT_TRUE(needs_.wait_for_events(3));
    auto events = needs_.events();
    EXPECT_EQ(needs_.event_names(), (std::vector<std::string>{"google-changed", "google-changed", "todos-changed"}));
    EXPECT_EQ(events[0].text, R"({"canConnect":true,"connected":false,"email":null,"working":true,"problem":null})");
    EXPECT_EQ(events[1].text,
              R"({"canConnect":true,"connected":true,"email":"ada@example.com","working":false,"problem":null})");
    EXPECT_NE(log_text().find("google: connected"), std::string::npos);
    // The read after the connect.
    EXPECT_EQ(server_.requests_to("/calendar").size(), 1u);
    // The lookup ignores case: sync finds the meeting called Sync, which the read after the
    // connect has brought in.
    EXPECT_EQ(meeting_for(std::string("sync"))->title, "Sync");
}

TEST_F(ConnectCommandTest, AFailedConnectShowsItsProblemAndADeclinedOneNone) {
    browse({"GET /?error=server_error&state={state} HTTP/1.1\r\n"});
    EXPECT_EQ(google_connect_command(handle_, quick_).error(), kNotLetInText);
    // The second browse below starts a new thread in browser_, so the first one has to be joined
    // by then.
    browser_.join();
    EXPECT_EQ(get_google_status().problem, std::string(kNotLetInText));
    EXPECT_EQ(needs_.events().back().payload["problem"], std::string(kNotLetInText));

    // The refusal now comes through the fake consent page's own redirect instead of a hand-written
    // line. It gives an empty error text, and the problem left by the first run is gone
    // afterwards.
    server_.declined = true;
    browse({"GET /?{consent} HTTP/1.1\r\n"});
    EXPECT_EQ(google_connect_command(handle_, quick_).error(), "");
    const auto status = get_google_status();
    EXPECT_FALSE(status.problem);
    EXPECT_FALSE(status.working);
    EXPECT_FALSE(status.connected);
    // Two runs gave four events, whereas a single successful connect sends three.
    EXPECT_EQ(needs_.event_names().size(), 4u);
}

TEST_F(ConnectCommandTest, DisconnectForgetsAtOnceThenRevokes) {
    const auto tokens = connect_directly(core::now() + 1h);
    {
        // The block lets go of the state before the command runs, as the command has to change the
        // same state.
        GoogleStateLock s;
        s->problem = "old";
        s->events.push_back(CalendarEvent{"Standup", {}, std::nullopt, core::now() + 1h, false});
    }
    google_disconnect_command(needs_);
    EXPECT_FALSE(google_connected());
    EXPECT_FALSE(stored_entry());
    // It is the refresh token that gets revoked, and it travels in the form body.
    EXPECT_EQ(server_.revoked(), (std::vector<std::string>{tokens.refresh}));
    EXPECT_EQ(server_.requests_to("/revoke")[0].body, "token=" + tokens.refresh);
    EXPECT_EQ(needs_.event_names(), (std::vector<std::string>{"google-changed", "todos-changed"}));
    EXPECT_EQ(needs_.events()[0].payload["connected"], false);
    EXPECT_TRUE(needs_.events()[1].payload.is_null());
    EXPECT_NE(log_text().find("google: disconnected"), std::string::npos);
    {
        GoogleStateLock s;
        EXPECT_TRUE(s->events.empty());
        EXPECT_FALSE(s->problem);
    }
    // Not connected (and Google out of reach): no revoke, the same line and events.
    set_google_endpoints_for_tests(
        GoogleEndpoints{"", "http://127.0.0.1:" + std::to_string(test::unused_loopback_port()), ""});
    // With nothing stored there is no token to send, so the revoked count stays at 1. The two
    // events are sent all the same, which makes 2 + 2 = 4.
    google_disconnect_command(needs_);
    EXPECT_EQ(server_.revoked().size(), 1u);
    EXPECT_EQ(needs_.event_names().size(), 4u);
}

}  // namespace
}  // namespace tovik::google
