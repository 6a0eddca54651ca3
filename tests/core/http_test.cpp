/*
 * Runs the HTTP client against real sockets. Most tests register handlers on a loopback server,
 * start it, send a request through http_post, http_get or http_send, and check either the reply or
 * the kind and message of the error. Handlers are registered before start(), and the address is
 * asked for after it. What a handler saw comes back through captured locals, which the test reads
 * once the reply has arrived. A handler that waits in hang() stays there until the test calls
 * release().
 */
#include "core/http.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "support/loopback_server.h"

namespace tovik::core {
namespace {

using namespace std::chrono_literals;

std::string header(const HttpResponse& response, std::string_view name) {
    for (const auto& [n, v] : response.headers) {
        if (n == name) return v;
    }
    return "<none>";
}

TEST(HttpUrl, LoopbackHosts) {
    struct Case {
        std::string_view host;
        bool loopback;
    };
    const Case cases[] = {
        {"localhost", true}, {"LocalHost", true},          {"127.0.0.1", true},         {"127.255.1.2", true},
        {"::1", true},       {"0:0:0:0:0:0:0:1", true},    {"128.0.0.1", false},        {"10.0.0.1", false},
        {"::2", false},      {"localhost.example", false}, {"127.0.0.1.nip.io", false}, {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_loopback_host(c.host), c.loopback) << c.host;
}

TEST(HttpUrl, OnlyHttpsExceptLoopback) {
    struct Case {
        std::string_view url;
        std::string error;  // empty: allowed
    };
    const std::string only_https = "only https addresses are allowed, except for this computer";
    const Case cases[] = {
        {"https://api.example.com/v1/chat/completions", ""},
        {"HTTPS://api.example.com/", ""},
        {"http://127.0.0.1:8080/v1", ""},
        {"http://localhost/x", ""},
        {"http://[::1]:9/x", ""},
        {"http://api.example.com/v1", only_https},
        {"http://127.0.0.1.example.com/", only_https},
        {"ftp://127.0.0.1/", "bad address: ftp://127.0.0.1/"},
        {"file:///etc/passwd", "bad address: file:///etc/passwd"},
        {"not a url", "bad address: not a url"},
        {"", "bad address: "},
    };
    for (const auto& c : cases) {
        auto checked = check_http_url(c.url);
        if (c.error.empty()) {
            // The streamed part is evaluated only when the check fails, which is also the only
            // time there is an error to read.
            EXPECT_TRUE(checked.has_value()) << c.url << ": " << checked.error();
        } else {
            // ASSERT leaves the test here, because reading error() from a result that holds a
            // value is undefined.
            ASSERT_FALSE(checked.has_value()) << c.url;
            EXPECT_EQ(checked.error(), c.error);
        }
    }
}

TEST(Http, PostSendsHeadersAndBodyAndReadsReply) {
    test::LoopbackServer server;
    // Filled in by the handler while the request is served and compared after http_post has
    // returned, when the handler is done with them.
    std::string got_body, got_type, got_custom, got_method;
    server.server().Post("/echo", [&](const httplib::Request& req, httplib::Response& res) {
        got_body = req.body;
        got_method = req.method;
        got_type = req.get_header_value("Content-Type");
        got_custom = req.get_header_value("X-Custom");
        // A status other than the usual 200 shows that the reply carries the server's own status.
        res.status = 201;
        res.set_header("X-Answer", "42");
        res.set_content("created", "text/plain");
    });
    server.start();

    auto reply = http_post(server.url("/echo"), {{"Content-Type", "application/json"}, {"X-Custom", "a b"}},
                           R"({"a":1})", 1s, 5s);
    ASSERT_TRUE(reply.has_value()) << reply.error().message;
    EXPECT_EQ(reply->status, 201);
    EXPECT_EQ(reply->body, "created");
    EXPECT_EQ(header(*reply, "x-answer"), "42");
    EXPECT_EQ(got_method, "POST");
    EXPECT_EQ(got_body, R"({"a":1})");
    EXPECT_EQ(got_type, "application/json");
    EXPECT_EQ(got_custom, "a b");
}

TEST(Http, OtherMethods) {
    test::LoopbackServer server;
    // Each handler echoes its method and the body it received, so one string shows both which
    // route ran and whether the body travelled.
    server.server().Get("/m", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content("GET " + req.body, "text/plain");
    });
    server.server().Patch("/m", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content("PATCH " + req.body, "text/plain");
    });
    server.server().Delete("/m", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content("DELETE " + req.body, "text/plain");
    });
    server.start();
    struct Case {
        std::string method;
        std::string expected;
    };
    // All three requests set the body "x", but the GET handler sees an empty one: a body set on a
    // GET does not reach the server.
    const Case cases[] = {{"GET", "GET "}, {"PATCH", "PATCH x"}, {"DELETE", "DELETE x"}};
    for (const auto& c : cases) {
        HttpRequest request;
        request.method = c.method;
        request.url = server.url("/m");
        request.body = "x";
        auto reply = http_send(request);
        ASSERT_TRUE(reply.has_value()) << reply.error().message;
        EXPECT_EQ(reply->body, c.expected);
    }
    // The server is up at this address, so the error comes from the method itself. Its kind is
    // Other, neither Connection nor Timeout.
    HttpRequest bad;
    bad.method = "TRACE";
    bad.url = server.url("/m");
    auto refused = http_send(bad);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, HttpError::Kind::Other);
}

// A 503 is a value, not an error: the error side is for requests that gave no usable reply.
// Callers have to look at the status themselves.
TEST(Http, ErrorStatusIsAReply) {
    test::LoopbackServer server;
    server.server().Get("/fail", [](const httplib::Request&, httplib::Response& res) {
        res.status = 503;
        res.set_content("busy", "text/plain");
    });
    server.start();
    auto reply = http_get(server.url("/fail"), {}, 1s, 5s);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, 503);
    EXPECT_EQ(reply->body, "busy");
}

TEST(Http, BodyCap) {
    test::LoopbackServer server;
    server.server().Get("/big", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(1000, 'x'), "text/plain");
    });
    server.start();
    // The last argument caps the body in bytes, and the cap is inclusive: 1000 bytes pass under a
    // cap of 1000. Under 999 the whole request fails, and no shortened body is handed out.
    auto exact = http_get(server.url("/big"), {}, 1s, 5s, 1000);
    ASSERT_TRUE(exact.has_value());
    EXPECT_EQ(exact->body.size(), 1000u);
    auto over = http_get(server.url("/big"), {}, 1s, 5s, 999);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().kind, HttpError::Kind::Other);
    EXPECT_EQ(over.error().message, "the reply was larger than 999 bytes");
}

TEST(Http, TimeoutIsReportedAsTimeout) {
    test::LoopbackServer server;
    // The handler stays in hang() until release(), so the reply cannot arrive within the 100 ms
    // total limit. The connection itself succeeds, which leaves the total limit as the one that
    // ends the request.
    server.server().Get("/hang", [&](const httplib::Request&, httplib::Response& res) {
        server.hang();
        res.set_content("late", "text/plain");
    });
    server.start();
    auto reply = http_get(server.url("/hang"), {}, 1s, 100ms);
    // Released before the checks, because a failing ASSERT returns at once and would leave the
    // handler waiting.
    server.release();
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().kind, HttpError::Kind::Timeout);
    EXPECT_FALSE(reply.error().message.empty());
}

TEST(Http, RefusedConnectionIsAConnectionError) {
    const int port = test::unused_loopback_port();
    auto reply = http_get("http://127.0.0.1:" + std::to_string(port) + "/", {}, 1s, 5s);
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().kind, HttpError::Kind::Connection);
    // "onnect" matches both "Connect" and "connect", so the message may start with either.
    EXPECT_NE(reply.error().message.find("onnect"), std::string::npos) << reply.error().message;
}

TEST(Http, RefusesPlainHttpToOtherHostsAndBadHeaders) {
    auto plain = http_get("http://example.com/", {}, 1s, 5s);
    ASSERT_FALSE(plain.has_value());
    EXPECT_EQ(plain.error().kind, HttpError::Kind::Other);
    EXPECT_EQ(plain.error().message, "only https addresses are allowed, except for this computer");

    struct Case {
        std::string name, value;
    };
    // In turn: a line break in the value, which would start a second header, a line break in the
    // name, an empty name, and a colon in the name, which would end it early.
    const Case cases[] = {{"X-A", "secret\r\nX-Injected: 1"}, {"X-A\nB", "v"}, {"", "v"}, {"X:A", "v"}};
    for (const auto& c : cases) {
        // Trying to reach a port where nobody listens would give the kind Connection, as in the
        // test above. The kind Other therefore shows that the header stopped the request.
        auto reply = http_get("http://127.0.0.1:1/", {{c.name, c.value}}, 1s, 5s);
        ASSERT_FALSE(reply.has_value());
        EXPECT_EQ(reply.error().kind, HttpError::Kind::Other);
        // The message must not repeat the header's value, since headers carry credentials and
        // error messages get shown and logged.
        EXPECT_EQ(reply.error().message.find("secret"), std::string::npos);
    }
}

TEST(Http, AStallLimitEndsADeadTransferAndLetsASlowOneRun) {
    test::LoopbackServer server;
    // Ten bytes, then nothing.
    server.server().Get("/dead", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream", [&](std::size_t, httplib::DataSink& sink) {
            sink.write("0123456789", 10);
            server.hang();
            sink.done();
            return true;
        });
    });
    // Forty bytes over about two seconds: slow, but never stalled.
    server.server().Get("/slow", [](const httplib::Request&, httplib::Response& res) {
        // The provider is called again and again after the handler has returned, so the counter is
        // shared with it by value. A reference to a local of the handler would dangle.
        auto sent = std::make_shared<int>(0);
        res.set_chunked_content_provider("application/octet-stream", [sent](std::size_t, httplib::DataSink& sink) {
            // Twenty chunks of two bytes, 100 ms apart, make the forty bytes.
            if (*sent == 20) {
                sink.done();
                return true;
            }
            std::this_thread::sleep_for(100ms);
            ++*sent;
            return sink.write("ab", 2);
        });
    });
    server.start();
    HttpRequest request;
    request.connect_timeout = 2s;
    request.total_timeout = 0ms;  // none: the stall limit ends a dead transfer
    // The limit lies between the two times that matter: well above the 100 ms between chunks and
    // below the two seconds of the whole transfer. The slow transfer passes only if the limit
    // measures silence and not the total duration.
    request.stall_time = 1s;
    request.url = server.url("/slow");
    auto slow = http_send(request);
    ASSERT_TRUE(slow.has_value()) << slow.error().message;
    std::string forty;
    for (int i = 0; i < 20; ++i) forty += "ab";
    EXPECT_EQ(slow->body, forty);
    request.url = server.url("/dead");
    auto dead = http_send(request);
    // The dead transfer's provider still waits in hang(), so it is let go before a failing ASSERT
    // can end the test.
    server.release();
    ASSERT_FALSE(dead.has_value());
    // A stall is reported with the same kind as an exceeded total time.
    EXPECT_EQ(dead.error().kind, HttpError::Kind::Timeout);
}

TEST(Http, RedirectsAreFollowedWithinTheirRules) {
    test::LoopbackServer server;
    std::string seen_authorization = "<none>";
    // The Location, "{port}" replaced by the server's port when the request comes.
    const auto moved = [&](std::string to, int status = 302) {
        // The handler runs long after moved() has returned, so it holds copies of the target and
        // the status. The server is held by reference because its port is read only when a request
        // comes.
        return [&server, to, status](const httplib::Request&, httplib::Response& res) {
            std::string location = to;
            // 6 is the length of "{port}". A target without the placeholder is sent as it stands.
            if (const auto at = location.find("{port}"); at != std::string::npos)
                location.replace(at, 6, std::to_string(server.port()));
            res.status = status;
            res.set_header("Location", location);
        };
    };
    server.server().Get("/final", [&](const httplib::Request& req, httplib::Response& res) {
        seen_authorization = req.has_header("Authorization") ? req.get_header_value("Authorization") : "<none>";
        res.set_content("final", "text/plain");
    });
    // "final" has no leading slash, so it is resolved against the address that sent it: /relative
    // leads to /final. Together these routes cover the statuses 301, 302, 303, 307 and 308.
    server.server().Get("/relative", moved("final", 301));
    server.server().Get("/absolute", moved("http://127.0.0.1:{port}/final", 307));
    server.server().Get("/two", moved("/absolute", 308));
    // The chain is /three, /two, /absolute, /final. That is three redirects, so a limit of 3
    // reaches the end and a limit of 2 is exceeded.
    server.server().Get("/three", moved("/two", 303));
    server.server().Get("/other-host", moved("http://localhost:{port}/final"));
    server.server().Get("/plain-away", moved("http://example.com/final"));
    server.server().Get("/ftp", moved("ftp://127.0.0.1/final"));
    server.server().Get("/nowhere", [](const httplib::Request&, httplib::Response& res) { res.status = 302; });
    server.server().Post("/relative", moved("final"));
    // The same host on another port is another origin: it gets no credentials either.
    test::LoopbackServer other_port;
    other_port.server().Get("/final", [&](const httplib::Request& req, httplib::Response& res) {
        seen_authorization = req.has_header("Authorization") ? req.get_header_value("Authorization") : "<none>";
        res.set_content("final", "text/plain");
    });
    other_port.start();
    server.server().Get("/other-port", [&](const httplib::Request&, httplib::Response& res) {
        res.status = 302;
        res.set_header("Location", "http://127.0.0.1:" + std::to_string(other_port.port()) + "/final");
    });
    server.start();
    struct Case {
        const char* name;
        std::string method;
        std::string path;
        int max_redirects;
        std::string result;  // "status body", or "error: " and the message
        std::string authorization = "t";
    };
    // A limit of 0 turns following off and returns the 301 itself, while exceeding a higher limit
    // is an error. A redirect that answers a POST or has no Location is returned as an ordinary
    // reply. Each target must pass the same address check as a first URL, and its message then
    // gets the prefix "redirected: ".
    const Case cases[] = {
        {"relative", "GET", "/relative", 3, "200 final"},
        {"absolute", "GET", "/absolute", 3, "200 final"},
        {"three in a row", "GET", "/three", 3, "200 final"},
        {"one too many", "GET", "/three", 2, "error: too many redirects (more than 2)"},
        {"not followed", "GET", "/relative", 0, "301 "},
        {"POST is not followed", "POST", "/relative", 3, "302 "},
        {"no Location", "GET", "/nowhere", 3, "302 "},
        {"another host gets no credentials", "GET", "/other-host", 3, "200 final", "<none>"},
        {"another port gets no credentials", "GET", "/other-port", 3, "200 final", "<none>"},
        {"the same origin keeps them", "GET", "/absolute", 3, "200 final", "t"},
        {"plain http away from this computer", "GET", "/plain-away", 3,
         "error: redirected: only https addresses are allowed, except for this computer"},
        {"another scheme", "GET", "/ftp", 3, "error: redirected: bad address: ftp://127.0.0.1/final"},
    };
    for (const auto& c : cases) {
        seen_authorization = "-";
        HttpRequest request;
        request.method = c.method;
        request.url = server.url(c.path);
        request.headers = {{"Authorization", "t"}};
        request.max_redirects = c.max_redirects;
        request.total_timeout = 5s;
        auto reply = http_send(request);
        const std::string result =
            reply ? std::to_string(reply->status) + " " + reply->body : "error: " + reply.error().message;
        EXPECT_EQ(result, c.result) << c.name;
        // The header is compared only where the request got as far as /final, since the other
        // cases never set it.
        if (result == "200 final") EXPECT_EQ(seen_authorization, c.authorization) << c.name;
    }
}

TEST(Http, PlainHttpToAnotherHostOnlyWhenAllowed) {
    const test::OwnName own = test::own_name();
    ASSERT_FALSE(own.name.empty()) << "this machine's name does not resolve";
    // If the name counted as loopback, plain http to it would be allowed anyway and the refusal
    // below would prove nothing.
    ASSERT_FALSE(is_loopback_host(own.name));
    test::LoopbackServer server;
    server.server().Get("/x",
                        [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
    // Listens on the address that goes with the machine's name, because the request goes to that
    // name and not to 127.0.0.1.
    server.start(own.address);
    HttpRequest request;
    request.url = "http://" + own.name + ":" + std::to_string(server.port()) + "/x";
    auto refused = http_send(request);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "only https addresses are allowed, except for this computer");
    // The same request is sent again with only this flag changed. Its success shows that the
    // refusal came from the rule and not from a server out of reach.
    request.allow_plain_http = true;
    auto fetched = http_send(request);
    ASSERT_TRUE(fetched.has_value()) << fetched.error().message;
    EXPECT_EQ(fetched->body, "x");
}

}  // namespace
}  // namespace tovik::core
