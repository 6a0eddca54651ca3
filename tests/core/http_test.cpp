#include "core/http.h"

#include <gtest/gtest.h>

#include <string>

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
        {"localhost", true},  {"LocalHost", true},      {"127.0.0.1", true},   {"127.255.1.2", true},
        {"::1", true},        {"0:0:0:0:0:0:0:1", true}, {"128.0.0.1", false}, {"10.0.0.1", false},
        {"::2", false},       {"localhost.example", false}, {"127.0.0.1.nip.io", false}, {"", false},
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
            EXPECT_TRUE(checked.has_value()) << c.url << ": " << checked.error();
        } else {
            ASSERT_FALSE(checked.has_value()) << c.url;
            EXPECT_EQ(checked.error(), c.error);
        }
    }
}

TEST(Http, PostSendsHeadersAndBodyAndReadsReply) {
    test::LoopbackServer server;
    std::string got_body, got_type, got_custom, got_method;
    server.server().Post("/echo", [&](const httplib::Request& req, httplib::Response& res) {
        got_body = req.body;
        got_method = req.method;
        got_type = req.get_header_value("Content-Type");
        got_custom = req.get_header_value("X-Custom");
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
    HttpRequest bad;
    bad.method = "TRACE";
    bad.url = server.url("/m");
    auto refused = http_send(bad);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, HttpError::Kind::Other);
}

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
    server.server().Get("/hang", [&](const httplib::Request&, httplib::Response& res) {
        server.hang();
        res.set_content("late", "text/plain");
    });
    server.start();
    auto reply = http_get(server.url("/hang"), {}, 1s, 100ms);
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
    const Case cases[] = {{"X-A", "secret\r\nX-Injected: 1"}, {"X-A\nB", "v"}, {"", "v"}, {"X:A", "v"}};
    for (const auto& c : cases) {
        auto reply = http_get("http://127.0.0.1:1/", {{c.name, c.value}}, 1s, 5s);
        ASSERT_FALSE(reply.has_value());
        EXPECT_EQ(reply.error().kind, HttpError::Kind::Other);
        EXPECT_EQ(reply.error().message.find("secret"), std::string::npos);
    }
}

}  // namespace
}  // namespace tovik::core
