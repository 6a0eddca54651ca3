/*
 * Checks how the Google client finds its client id, asks for tokens, stores them and makes API
 * calls, all against a fake server and a fixed wall clock. An API call first looks at the held
 * access token, renews it at the token endpoint if it has run out, and then sends the request with
 * it. The tokens live in a cache in the shared Google state and in the credential store, so many
 * tests compare both after a call. Simulating a program restart drops the cache and makes the next
 * use read the store again.
 */
#include "google/client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "core/crypto.h"
#include "core/time.h"
#include "google/connect.h"
#include "google/google_test_support.h"

namespace tovik::google {
namespace {

using core::Json;
using namespace std::chrono_literals;

// The wall clock reads now_ at each call, so expiry times can be compared exactly.
class GoogleClientTest : public test::GoogleTest {
protected:
    void SetUp() override {
        GoogleTest::SetUp();
        core::set_clock_for_tests([this] { return now_; });
    }
    // The 250 ms make it visible whether the stored form keeps fractions of a second.
    core::SystemTime now_ = *core::parse_rfc3339("2026-03-04T09:05:07.250Z");
};

TEST_F(GoogleClientTest, TheClientComesFromTheEnvironmentOrTheBuild) {
    // The id alone decides whether there is a client. An empty id counts as none even with a
    // secret given, while a missing or empty secret leaves a usable client whose secret is empty.
    struct Case {
        std::optional<std::string> id, secret;
        bool has_client;
        std::string want_secret;
    } cases[] = {
        {"given-id", "given-secret", true, "given-secret"},
        {"given-id", "", true, ""},
        {"given-id", std::nullopt, true, ""},  // the build supplies none here
        {"", "given-secret", false, ""},
        {std::nullopt, "given-secret", false, ""},
        {std::string("bad\xff"), "s", false, ""},  // not UTF-8: the build's value, which is empty
    };
    for (const auto& c : cases) {
        env_.set("TOVIK_GOOGLE_DESKTOP_CLIENT_ID", c.id);
        env_.set("TOVIK_GOOGLE_DESKTOP_CLIENT_SECRET", c.secret);
        auto client = google_client();
        // An assertion that stops the test, since the checks below rely on the outcome.
        ASSERT_EQ(client.has_value(), c.has_client) << c.id.value_or("(unset)");
        if (client) {
            // Dereferencing the id is fine here: the rows that expect a client all give one.
            EXPECT_EQ(client->id, *c.id);
            EXPECT_EQ(client->secret, c.want_secret);
        }
    }
}

TEST_F(GoogleClientTest, TheTokenFormNamesTheClientAndLeavesOutAnEmptySecret) {
    // One round with a secret and one without, because an empty secret must leave the field out
    // and not send it blank.
    for (std::string secret : {"GOCSPX-s", ""}) {
        server_.clear_requests();
        (void)google_token_request({{"grant_type", "refresh_token"}, {"refresh_token", "r 1/x"}}, "id", secret);
        auto sent = server_.requests_to("/token");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].content_type, "application/x-www-form-urlencoded");
        // The client's fields come first. In the refresh token the space becomes %20, not a plus
        // sign, and the slash %2F.
        EXPECT_EQ(sent[0].body,
                  secret.empty()
                      ? "client_id=id&grant_type=refresh_token&refresh_token=r%201%2Fx"
                      : "client_id=id&client_secret=GOCSPX-s&grant_type=refresh_token&refresh_token=r%201%2Fx");
    }
}

TEST_F(GoogleClientTest, TokenEndpointOutcomes) {
    // For a row that succeeds, the kind is not looked at.
    struct Case {
        int status;
        std::string body;
        GoogleError::Kind kind;
        std::string error;     // empty: success
        std::string log_line;  // expected in the log when not empty
    } cases[] = {
        {200, R"({"access_token":"a"})", GoogleError::Kind::Failed, "", ""},
        {200, "not json", GoogleError::Kind::Failed, "Failed to read JSON: ", ""},
        {400, R"({"error":"invalid_grant"})", GoogleError::Kind::Refused, "status 400",
         "google: token request failed (400, invalid_grant)"},
        {503, "<html>", GoogleError::Kind::Refused, "status 503", "google: token request failed (503, ?)"},
        {401, R"({"error":{"code":1}})", GoogleError::Kind::Refused, "status 401",
         "google: token request failed (401, ?)"},
    };
    for (const auto& c : cases) {
        // Despite its name this sets the next answer whatever its status, so the rows with 200 use
        // it too.
        server_.refuse_next("/token", c.status, c.body);
        auto answer = google_token_request({}, "id", "");
        if (c.error.empty()) {
            ASSERT_TRUE(answer.has_value()) << c.body;
            EXPECT_EQ((*answer)["access_token"], "a");
        } else {
            ASSERT_FALSE(answer.has_value()) << c.body;
            EXPECT_EQ(answer.error().kind, c.kind) << c.body;
            // Only a refusal carries the HTTP status. The 200 with unreadable JSON is a Failed
            // error with status 0.
            EXPECT_EQ(answer.error().status, c.kind == GoogleError::Kind::Refused ? c.status : 0) << c.body;
            // Only the start is compared, as the JSON message goes on with the parser's own words.
            EXPECT_TRUE(answer.error().message.starts_with(c.error)) << answer.error().message;
        }
        // The log names Google's error code when the error field is a string, and "?" when it is
        // an object or the body is not JSON.
        if (!c.log_line.empty()) EXPECT_NE(log_text().find(c.log_line), std::string::npos) << c.log_line;
    }
    // Nothing listens on this port, so the connection itself fails. That is Unreachable, with no
    // status, and not a refusal.
    set_google_endpoints_for_tests(
        GoogleEndpoints{"", "http://127.0.0.1:" + std::to_string(test::unused_loopback_port()), ""});
    EXPECT_EQ(google_token_request({}, "id", "").error(),
              (GoogleError{GoogleError::Kind::Unreachable, std::string(kUnreachableText)}));
}

TEST_F(GoogleClientTest, ExpiryIsSixtySecondsBeforeWhatGoogleStated) {
    // One minute is taken off the stated lifetime: 3599 gives 3539 s, and 60 gives a token that
    // expires now. A lifetime that is missing, fractional, a string or too large counts as 3600 s,
    // which gives 3540 s. An answer that is not an object is treated the same way.
    struct Case {
        Json answer;
        std::chrono::seconds after_now;
    } cases[] = {
        {Json{{"expires_in", 3599}}, 3539s},
        {Json{{"expires_in", 3599.5}}, 3540s},
        {Json::object(), 3540s},
        {Json{{"expires_in", "3600"}}, 3540s},
        {Json{{"expires_in", 60}}, 0s},
        {Json{{"expires_in", 18446744073709551615ULL}}, 3540s},
        {Json::array(), 3540s},
    };
    for (const auto& c : cases) EXPECT_EQ(expiry_from_expires_in(c.answer), now_ + c.after_now) << c.answer.dump();
}

TEST_F(GoogleClientTest, TheEmailComesFromTheIdTokenPayload) {
    // Builds header, payload and signature joined by dots. The header and signature are dummies,
    // since only the payload in the middle is decoded.
    const auto token = [](std::string payload) { return "h." + core::base64url_encode(payload) + ".sig"; };
    // Padding after the payload is accepted, and the signature may be missing altogether. A
    // payload that is not base64url, not JSON or without a string email gives no address and no
    // error.
    struct Case {
        std::optional<std::string> id_token;
        std::optional<std::string> email;
    } cases[] = {
        {token(R"({"email":"ada@example.com"})"), "ada@example.com"},
        {token(R"({"email":"ada@example.com"})") + "==", "ada@example.com"},  // padding on the signature only
        {"h." + core::base64url_encode(R"({"email":"b@c.d"})") + "==", "b@c.d"},
        {token(R"({"email":5})"), std::nullopt},
        {token(R"({"sub":"1"})"), std::nullopt},
        {token("not json"), std::nullopt},
        {"h.***.sig", std::nullopt},
        {"no-dots", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(email_from_id_token(c.id_token), c.email) << c.id_token.value_or("(none)");
}

TEST_F(GoogleClientTest, TheStoredFormIsStrict) {
    const Tokens tokens{"r", "a", now_, "ada@example.com"};
    // The text is compared exactly, so key order, spacing and the milliseconds are all part of the
    // stored form.
    EXPECT_EQ(tokens_to_json(tokens),
              R"({"refresh":"r","access":"a","expires_at":"2026-03-04T09:05:07.250Z","email":"ada@example.com"})");
    // Taking off 250 ms leaves a whole second, which is written without a fraction. A missing
    // email is written as null, not left out.
    EXPECT_EQ(tokens_to_json(Tokens{"r", "a", now_ - 250ms, std::nullopt}),
              R"({"refresh":"r","access":"a","expires_at":"2026-03-04T09:05:07Z","email":null})");
    // Reading allows unknown keys, trailing white space and an email that is null or absent. It
    // rejects a missing or repeated key, a value of the wrong type, a time that can't be parsed,
    // text after the object and anything that is not an object.
    struct Case {
        std::string text;
        bool readable;
    } cases[] = {
        {R"({"refresh":"r","access":"a","expires_at":"2026-03-04T10:05:07.25+01:00","email":"ada@example.com"})", true},
        {R"({"refresh":"r","access":"a","expires_at":"2026-03-04T09:05:07.25Z","extra":[1]} )", true},
        {R"({"refresh":"r","access":"a","expires_at":"2026-03-04T09:05:07.25Z","email":null})", true},
        {R"({"refresh":"r","access":"a"})", false},
        {R"({"refresh":"r","refresh":"r","access":"a","expires_at":"2026-03-04T09:05:07Z"})", false},
        {R"({"refresh":1,"access":"a","expires_at":"2026-03-04T09:05:07Z"})", false},
        {R"({"refresh":"r","access":"a","expires_at":"yesterday"})", false},
        {R"({"refresh":"r","access":"a","expires_at":"2026-03-04T09:05:07Z","email":3})", false},
        {R"({"refresh":"r","access":"a","expires_at":"2026-03-04T09:05:07Z"} x)", false},
        {R"(["r","a","2026-03-04T09:05:07Z",null])", false},
    };
    for (const auto& c : cases) {
        auto read = tokens_from_json(c.text);
        ASSERT_EQ(read.has_value(), c.readable) << c.text;
        // The readable rows all name the same moment: 10:05:07.25 at +01:00 is 09:05:07.250 UTC.
        if (read) EXPECT_EQ(read->expires_at, now_) << c.text;
    }
}

TEST_F(GoogleClientTest, TheCacheIsReadOnceAndAnUnreadableEntryCountsAsNone) {
    // This entry has no expires_at, so it can't be read as tokens.
    fakes_.credentials->secrets[{"Tovik", "google"}] = R"({"refresh":"r","access":"a","email":null})";
    // This first question reads the store and remembers the result, even though the result is
    // "none".
    EXPECT_FALSE(google_connected());
    // Read once per run: a good entry written behind the cache's back is not seen.
    fakes_.credentials->secrets[{"Tovik", "google"}] = tokens_to_json(Tokens{"r", "a", now_, std::nullopt});
    EXPECT_FALSE(google_connected());
    // Finding no tokens does not erase or rewrite what the store holds.
    EXPECT_EQ(stored_entry(), tokens_to_json(Tokens{"r", "a", now_, std::nullopt}));

    // Forgets the cache, so the good entry is now read.
    test::restart_program();
    EXPECT_TRUE(google_connected());
    // Storing nothing clears the cache and removes the entry from the store as well.
    store_google_tokens(std::nullopt);
    EXPECT_FALSE(google_connected());
    EXPECT_FALSE(stored_entry());

    // A store that fails still changes the cache.
    test::restart_program();
    // From here on the credential store fails, for reading and for writing.
    fakes_.credentials->fail_with = "locked";
    EXPECT_FALSE(google_connected());
    store_google_tokens(Tokens{"r", "a", now_, std::nullopt});
    // The tokens could not be saved, but they serve for the rest of this run.
    EXPECT_TRUE(google_connected());
}

// The renewal before a call, by the state of the access token and the token endpoint's answer.
TEST_F(GoogleClientTest, RenewalTable) {
    // What the rows show: a token counts as in date only while its expiry lies after now, so one
    // that expires exactly now is renewed. A 400 or 401 from the token endpoint means that access
    // was taken back and ends the connection. A server error, an answer without an access token or
    // a missing client fails the call but keeps the connection for a later try.
    struct Case {
        std::string name;
        std::chrono::seconds expires_in;                         // of the held access token, from now
        std::optional<std::pair<int, std::string>> token_reply;  // none: the fake's own answer
        bool unset_client;
        std::optional<GoogleError> error;  // none: the call succeeds
        bool still_connected;
        int token_requests;
        std::vector<std::string> log_lines;
    } cases[] = {
        {"in date", 10s, std::nullopt, false, std::nullopt, true, 0, {}},
        {"expires exactly now", 0s, std::nullopt, false, std::nullopt, true, 1, {}},
        {"ran out", -10s, std::nullopt, false, std::nullopt, true, 1, {}},
        {"refused 400",
         -10s,
         std::pair{400, R"({"error":"invalid_grant"})"},
         false,
         GoogleError{GoogleError::Kind::TakenBack, std::string(kTakenBackText)},
         false,
         1,
         {"google: token request failed (400, invalid_grant)", "google: access was taken back"}},
        {"refused 401",
         -10s,
         std::pair{401, R"({"error":"invalid_client"})"},
         false,
         GoogleError{GoogleError::Kind::TakenBack, std::string(kTakenBackText)},
         false,
         1,
         {}},
        {"server down",
         -10s,
         std::pair{500, "oops"},
         false,
         GoogleError{GoogleError::Kind::Refused, "status 500", 500},
         true,
         1,
         {"google: token request failed (500, ?)"}},
        {"no access token",
         -10s,
         std::pair{200, R"({"expires_in":3600})"},
         false,
         GoogleError{GoogleError::Kind::Failed, std::string(kNoAnswerText)},
         true,
         1,
         {}},
        {"no client",
         -10s,
         std::nullopt,
         true,
         GoogleError{GoogleError::Kind::NotSetUp, std::string(kNotSetUpText)},
         true,
         0,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row begins with an empty cache, as the rows before may have ended the connection or
        // changed the tokens.
        test::restart_program();
        // The variable is set to an empty string, which counts as no client.
        env_.set("TOVIK_GOOGLE_DESKTOP_CLIENT_ID",
                 c.unset_client ? std::string() : std::string(test::FakeGoogleServer::kClientId));
        // Requests are counted per row, so those of the row before have to go.
        server_.clear_requests();
        const Tokens held = connect_directly(now_ + c.expires_in);
        {
            // An event is planted to show whether it goes together with the tokens. The block
            // releases the lock before the request below.
            GoogleStateLock s;
            s->events.push_back(CalendarEvent{"Standup", {}, std::nullopt, now_ + 1h, false});
        }
        // Without a scripted reply the fake answers the token request in its own way, with a new
        // access token.
        if (c.token_reply) server_.refuse_next("/token", c.token_reply->first, c.token_reply->second);
        auto answer = google_request("GET", server_.base() + "/tasks/v1/lists/@default/tasks", std::nullopt);
        if (!c.error) {
            ASSERT_TRUE(answer.has_value()) << answer.error().message;
            EXPECT_EQ((*answer)["items"], Json::array());
        } else {
            ASSERT_FALSE(answer.has_value());
            EXPECT_EQ(answer.error(), *c.error);
        }
        // A token in date and a missing client both give 0: the client is looked up before
        // anything is sent.
        EXPECT_EQ(server_.requests_to("/token").size(), std::size_t(c.token_requests));
        EXPECT_EQ(google_connected(), c.still_connected);
        // The cache and the credential store must agree: losing access removes the stored entry
        // too.
        EXPECT_EQ(stored_entry().has_value(), c.still_connected);
        {
            GoogleStateLock s;
            // The planted event stays with the connection and is cleared when access is taken
            // back.
            EXPECT_EQ(s->events.size(), c.still_connected ? 1u : 0u);
            // When access was lost there are no tokens to look at, so the checks inside would
            // dereference nothing.
            if (c.still_connected) {
                // The token changed only if the call succeeded and asked the token endpoint. A
                // failed renewal must leave the old one as it was.
                const bool renewed = !c.error && c.token_requests == 1;
                EXPECT_EQ(s->tokens->access != held.access, renewed);
                // The renewal answer replaces the access token and its expiry, while the refresh
                // token and email are carried over.
                EXPECT_EQ(s->tokens->refresh, held.refresh);
                EXPECT_EQ(s->tokens->email, held.email);
                if (renewed) {
                    // The stated lifetime of 3599 s less the minute held back.
                    EXPECT_EQ(s->tokens->expires_at, now_ + 3539s);
                    EXPECT_EQ(stored_entry(), tokens_to_json(*s->tokens));
                    // The waiting API call must go out with the new token, not with the one it
                    // found at the start.
                    EXPECT_EQ(server_.requests_to("/tasks").back().authorization, "Bearer " + s->tokens->access);
                }
            }
        }
        for (const auto& line : c.log_lines) EXPECT_NE(log_text().find(line), std::string::npos) << line;
    }
}

TEST_F(GoogleClientTest, ADisconnectDuringARenewalWins) {
    // Whether Google renews the token the disconnect is about to revoke, or already refuses it.
    for (bool renewed : {true, false}) {
        SCOPED_TRACE(renewed ? "renewed" : "refused");
        test::restart_program();
        server_.clear_requests();
        // Expired by a second, so the call below has to renew first.
        connect_directly(now_ - 1s);
        // Two signals fix the order of events: "asked" says that the token request has reached the
        // server, "go_on" lets the server answer. The disconnect runs between them.
        std::promise<void> asked;
        std::promise<void> go_on;
        auto go_on_future = go_on.get_future().share();
        // Holds the token answer back until the disconnect is done. A second token request in one
        // round would break the test, because a promise can be set only once.
        server_.on_token = [&](const std::string&) {
            asked.set_value();
            go_on_future.wait();
        };
        // In the other round the fake gives its own answer.
        if (renewed) server_.refuse_next("/token", 200, R"({"access_token":"fresh","expires_in":3600})");
        // On its own thread, as the call stays blocked on the token answer while this thread
        // disconnects.
        auto call = std::async(std::launch::async, [&] {
            return google_request("GET", server_.base() + "/tasks/v1/lists/@default/tasks", std::nullopt);
        });
        asked.get_future().wait();
        // This has to return while the token request is still open. If the renewal kept the state
        // locked during its request, the test would hang here.
        google_disconnect_command(needs_);
        go_on.set_value();
        auto answer = call.get();
        // The handler refers to this round's promises, so it is taken away before they are
        // destroyed.
        server_.on_token = nullptr;
        ASSERT_FALSE(answer.has_value());
        // Both rounds end as not connected. A fresh token that arrives after the disconnect is
        // thrown away, and a refusal is not reported as access taken back.
        EXPECT_EQ(answer.error(), (GoogleError{GoogleError::Kind::NotConnected, std::string(kConnectFirstText)}));
        EXPECT_FALSE(google_connected());
        // The late answer must not write an entry back into the store.
        EXPECT_FALSE(stored_entry());
        EXPECT_TRUE(server_.requests_to("/tasks").empty());
        EXPECT_EQ(log_text().find("google: access was taken back"), std::string::npos);
    }
}

TEST_F(GoogleClientTest, ApiRefusalsNeverTouchTheTokens) {
    const Tokens held = connect_directly(now_ + 1h);
    // A 403 has a text of its own, the other refusals share one. Google's message goes to the log
    // and not into the error, and the log shows "?" when the error field is not an object with a
    // message.
    struct Case {
        int status;
        std::string body;
        std::string error;
        std::string log_line;
    } cases[] = {
        {403, R"({"error":{"code":403,"message":"Insufficient Permission"}})", std::string(kSaidNoText),
         "google: POST failed (403): Insufficient Permission"},
        {401, R"({"error":{"message":"Invalid Credentials"}})", std::string(kNotTakenText),
         "google: POST failed (401): Invalid Credentials"},
        {500, "<html>", std::string(kNotTakenText), "google: POST failed (500): ?"},
        {400, R"({"error":"bad"})", std::string(kNotTakenText), "google: POST failed (400): ?"},
    };
    for (const auto& c : cases) {
        server_.refuse_next("/tasks", c.status, c.body);
        auto answer = google_request("POST", server_.base() + "/tasks/v1/lists/@default/tasks", Json{{"title", "x"}});
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(),
                  (GoogleError{GoogleError::Kind::Refused, c.error, static_cast<std::uint16_t>(c.status)}));
        EXPECT_NE(log_text().find(c.log_line), std::string::npos) << c.log_line;
    }
    // Even the 401 leads to no renewal. The expiry time alone decides that, before the call.
    EXPECT_TRUE(server_.requests_to("/token").empty());
    GoogleStateLock s;
    // The whole set is compared, so a change to any of the tokens' parts would show.
    EXPECT_EQ(s->tokens, held);
}

TEST_F(GoogleClientTest, AnswersAreJsonOrNullAndNotConnectedSaysSo) {
    // Nothing is connected yet, so the call fails before the address matters.
    EXPECT_EQ(google_request("GET", server_.base() + "/x", std::nullopt).error(),
              (GoogleError{GoogleError::Kind::NotConnected, std::string(kConnectFirstText)}));
    connect_directly(now_ + 1h);
    // An empty 204 is a success, and its answer is JSON null.
    server_.refuse_next("/tasks", 204, "", "text/plain");
    auto empty =
        google_request("PATCH", server_.base() + "/tasks/v1/lists/@default/tasks/1", Json{{"status", "completed"}});
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->is_null());
    auto sent = server_.requests_to("/tasks");
    // A call with a body sends it as JSON, unlike the token request, which sends a form.
    EXPECT_EQ(sent.back().content_type, "application/json");
    EXPECT_EQ(sent.back().body, R"({"status":"completed"})");
    server_.refuse_next("/tasks", 200, "not json", "text/plain");
    // A 200 whose body is not JSON also gives null and no error. The token endpoint is stricter:
    // there the same body is a failure.
    EXPECT_TRUE(google_request("GET", server_.base() + "/tasks/v1/lists/@default/tasks", std::nullopt)->is_null());
    set_google_endpoints_for_tests(std::nullopt);
    // The access token is in date, so the failure comes from the API address itself, where nothing
    // listens. The tokens are not blamed for it.
    EXPECT_EQ(
        google_request("GET", "http://127.0.0.1:" + std::to_string(test::unused_loopback_port()) + "/x", std::nullopt)
            .error(),
        (GoogleError{GoogleError::Kind::Unreachable, std::string(kUnreachableText)}));
}

}  // namespace
}  // namespace tovik::google
