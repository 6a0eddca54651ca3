/*
 * Exercises the account client's requests against the loopback server that the AccountTest fixture
 * puts in the environment. A test scripts an answer with refuse_next or set_rpc, makes the call,
 * then compares the returned error or the requests the server recorded. The remote procedure tests
 * store a session first and move its expiry to choose whether a renewal comes before the call. The
 * code verifier and percent decoding tests at the end need no server.
 */
#include "account/client.h"

#include <gtest/gtest.h>

#include <chrono>

#include "account/session.h"
#include "account/account_test_support.h"
#include "core/crypto.h"
#include "core/time.h"

namespace tovik::account {
namespace {

using core::Json;
using test::FakeAccountServer;

class ClientTest : public test::AccountTest {};

TEST_F(ClientTest, RefusalsBecomeTheTextsThePagesShow) {
    struct Case {
        int status;
        std::string body;
        std::string content_type;
        std::string message;
    };
    // The 429 text is fixed whatever the body says. Otherwise the message is the first string
    // found among the known keys: error_description goes before msg, and msg before message and
    // error. Null and numbers are passed over, but an empty string counts as found, so the third
    // case expects "". A body that isn't an object, or has none of these strings, gives the text
    // with the status number.
    const Case cases[] = {
        {429, R"({"msg":"slow down"})", "application/json", std::string(kTooManyTriesText)},
        {403, R"({"msg":null,"message":"Nope"})", "application/json", "Nope"},
        {400, R"({"error_description":"","msg":"later"})", "application/json", ""},
        {422, R"({"error":"last","msg":"first","message":"second"})", "application/json", "first"},
        {401, R"({"msg":5,"error":"only this"})", "application/json", "only this"},
        {500, "Internal error", "text/plain", said_no_text(500)},
        {400, R"(["msg"])", "application/json", said_no_text(400)},
        {404, R"({"code":404})", "application/json", "The account server said no (404). Try again."},
    };
    for (const auto& c : cases) {
        server_.refuse_next("/auth/v1/otp", c.status, c.body, c.content_type);
        auto reply = auth_request("otp", Json{{"email", "a@b.co"}});
        ASSERT_FALSE(reply.has_value()) << c.status << " " << c.body;
        EXPECT_EQ(reply.error().message, c.message) << c.body;
        EXPECT_EQ(reply.error().status, c.status) << c.body;
    }
}

TEST_F(ClientTest, SuccessfulAnswersAreJsonOrNull) {
    // refuse_next sets the answer to one request, whatever the status, so it can script successes
    // too. An empty 204 body and a 200 body that isn't JSON both come back as null, not as an
    // error.
    server_.refuse_next("/auth/v1/logout", 204, "", "text/plain");
    auto empty = account_request("auth/v1/logout", Json::object(), std::string("token"));
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->is_null());
    server_.refuse_next("/auth/v1/otp", 200, "not json", "text/plain");
    auto odd = auth_request("otp", Json::object());
    ASSERT_TRUE(odd.has_value());
    EXPECT_TRUE(odd->is_null());
    // The scripted answer is used up, so this request gets the server's own reply, an empty
    // object, which stays distinct from null.
    auto sent = auth_request("otp", Json{{"email", "a@b.co"}});
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(*sent, Json::object());
}

TEST_F(ClientTest, KeyAndTokenGoInTheirHeaders) {
    ASSERT_TRUE(auth_request("otp", Json{{"email", "a@b.co"}, {"create_user", true}}).has_value());
    (void)account_request("rest/v1/rpc/none", std::nullopt, std::string("user-token"));
    auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/auth/v1/otp");
    EXPECT_EQ(requests[0].apikey, FakeAccountServer::kAnonKey);
    // Without a user token the anon key serves as the bearer token too; the second request shows
    // the user's token taking that place while apikey stays the same.
    EXPECT_EQ(requests[0].authorization, std::string("Bearer ") + FakeAccountServer::kAnonKey);
    EXPECT_EQ(requests[0].content_type, "application/json");
    // Keys come out sorted, so create_user stands before email although it was given second.
    EXPECT_EQ(requests[0].body, R"({"create_user":true,"email":"a@b.co"})");
    // A call without a body is sent as GET.
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].apikey, FakeAccountServer::kAnonKey);
    EXPECT_EQ(requests[1].authorization, "Bearer user-token");
    EXPECT_EQ(requests[1].body, "");
}

TEST_F(ClientTest, AddressAndKeyComeFromTheEnvironmentOrTheBuild) {
    // Trailing slashes are dropped before the path is joined on; otherwise the target would begin
    // with several slashes.
    env_.set("TOVIK_SUPABASE_URL", server_.base() + "///");
    ASSERT_TRUE(auth_request("otp", Json{{"email", "a@b.co"}}).has_value());
    EXPECT_EQ(server_.requests().back().target, "/auth/v1/otp");

    env_.set("TOVIK_SUPABASE_URL", "");
    // Forgets the request made above, so the empty list below proves that switched-off accounts
    // send nothing.
    server_.clear_requests();
    auto off = auth_request("otp", Json{{"email", "a@b.co"}});
    ASSERT_FALSE(off.has_value());
    EXPECT_EQ(off.error().message, kAccountsOffText);
    EXPECT_EQ(off.error().status, 0);
    EXPECT_TRUE(server_.requests().empty());

    // Slashes alone pass the emptiness test and leave no server to reach.
    env_.set("TOVIK_SUPABASE_URL", "///");
    ASSERT_TRUE(account_server().has_value());
    EXPECT_EQ(account_server()->base, "");
    EXPECT_EQ(auth_request("otp", Json::object()).error().message, kUnreachableText);

    // Unset or not UTF-8: the value supplied with the build, each variable on its own.
    for (std::optional<std::string> url : {std::optional<std::string>(), std::optional<std::string>("\xff\xfe")}) {
        env_.set("TOVIK_SUPABASE_URL", url);
        auto server = account_server();
        // The address supplied with the build may be empty, and then accounts are off; the
        // expectation follows the build instead of assuming either.
        const std::string built = TOVIK_TEST_BUILT_SUPABASE_URL;
        ASSERT_EQ(server.has_value(), !built.empty());
        // Only the address was unset, so the key still comes from the variable set in SetUp.
        if (server) EXPECT_EQ(server->anon_key, FakeAccountServer::kAnonKey);
    }
    // A good address again, so that the empty key alone is what turns accounts off.
    env_.set("TOVIK_SUPABASE_URL", server_.base());
    env_.set("TOVIK_SUPABASE_ANON_KEY", "");
    EXPECT_FALSE(account_server().has_value());
}

TEST_F(ClientTest, NoAnswerIsTheUnreachableText) {
    // A port nobody listens on, a refused scheme and a text that isn't an address look the same to
    // the caller: one message, and status 0 because no HTTP answer came.
    const std::string addresses[] = {
        "http://127.0.0.1:" + std::to_string(test::unused_loopback_port()),
        "http://example.com",  // plain http off this computer is never sent
        "not a url",
    };
    for (const auto& address : addresses) {
        env_.set("TOVIK_SUPABASE_URL", address);
        auto reply = auth_request("otp", Json::object());
        ASSERT_FALSE(reply.has_value()) << address;
        EXPECT_EQ(reply.error().message, kUnreachableText) << address;
        EXPECT_EQ(reply.error().status, 0) << address;
    }
}

TEST_F(ClientTest, RemoteProceduresRenewTheSessionAtSixtySecondsOrLess) {
    struct Case {
        std::chrono::seconds left;
        bool renews;
    };
    const Case cases[] = {{std::chrono::seconds(61), false},
                          {std::chrono::seconds(60), true},
                          {std::chrono::seconds(-3600), true},
                          {std::chrono::seconds(3600), false}};
    server_.set_rpc("echo", [](const std::string& user, const Json& body) {
        return Json{{"user", user}, {"body", body}};
    });
    const auto fixed = core::now();
    // The clock stands still, since a second passing between store_session and the call would turn
    // the 61-second case into the 60-second one and make it renew.
    core::set_clock_for_tests([fixed] { return fixed; });
    for (const auto& c : cases) {
        Session session = sign_in_directly();
        session.expires_at = fixed + c.left;
        store_session(session);
        server_.clear_requests();
        auto answer = account_rpc("echo", Json{{"n", 1}});
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_EQ((*answer)["body"], (Json{{"n", 1}}));
        auto requests = server_.requests();
        // One request is the procedure alone; two are the token refresh followed by the procedure.
        ASSERT_EQ(requests.size(), c.renews ? 2u : 1u) << c.left.count();
        if (c.renews) {
            EXPECT_EQ(requests[0].target, "/auth/v1/token?grant_type=refresh_token");
            EXPECT_EQ(requests[0].body, (Json{{"refresh_token", session.refresh_token}}.dump()));
            EXPECT_NE(current_access_token(), session.access_token);
            EXPECT_EQ(current_session()->expires_at, fixed + std::chrono::seconds(3600));
        }
        EXPECT_EQ(requests.back().target, "/rest/v1/rpc/echo");
        // After a renewal this is the new token, so the call must read the session again once the
        // refresh is done.
        EXPECT_EQ(requests.back().authorization, "Bearer " + *current_access_token());
    }
}

// One expired session goes through the failures in turn, and the order matters: the first two must
// leave it in place for the next step, and the 401 ends it.
TEST_F(ClientTest, ARefusedRenewalSignsOutAndOtherFailuresKeepTheSession) {
    server_.set_rpc("echo", [](const std::string&, const Json&) { return Json(1); });
    Session session = sign_in_directly();
    session.expires_at = core::now() - std::chrono::hours(1);
    store_session(session);

    server_.refuse_next("/auth/v1/token", 500, "oops", "text/plain");
    auto failed = account_rpc("echo", Json::object());
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), said_no_text(500));
    EXPECT_TRUE(current_session().has_value());

    // A success status without tokens isn't a refusal, so the old session stays.
    server_.refuse_next("/auth/v1/token", 200, "{}", "application/json");
    EXPECT_EQ(account_rpc("echo", Json::object()).error(), kOddAnswerText);
    EXPECT_EQ(current_access_token(), session.access_token);

    server_.refuse_next("/auth/v1/token", 401, R"({"msg":"Refresh token revoked"})");
    EXPECT_EQ(account_rpc("echo", Json::object()).error(), kSessionEndedText);
    EXPECT_FALSE(current_session().has_value());
    // Signing out also removes the stored entry, or the ended session would return at the next
    // start.
    EXPECT_TRUE(fakes_.credentials->secrets.empty());
    EXPECT_NE(log_text().find("account: session ended (Refresh token revoked)"), std::string::npos);

    // With no session left to renew, the answer is the signed-out text, no longer the
    // session-ended one.
    EXPECT_EQ(account_rpc("echo", Json::object()).error(), kSignedOutText);
}

TEST_F(ClientTest, AnAccessTokenTheServerNoLongerTakesKeepsTheSession) {
    server_.set_rpc("echo", [](const std::string&, const Json&) { return Json(1); });
    Session session = sign_in_directly();
    server_.expire_access_token(session.access_token);
    // The refusal hits the procedure call, not a renewal, so its text is passed on and the user
    // stays signed in.
    EXPECT_EQ(account_rpc("echo", Json::object()).error(), "JWT expired");
    EXPECT_EQ(current_access_token(), session.access_token);
}

TEST(CodeVerifier, IsBase64urlOfUuidBytes) {
    for (std::size_t n : {32u, 16u, 1u, 40u}) {
        const std::string verifier = random_code_verifier(n);
        // Base64 without padding takes n * 4 / 3 characters, rounded up: 32 bytes give 130 / 3 =
        // 43, and 1 byte gives 6 / 3 = 2.
        EXPECT_EQ(verifier.size(), (n * 4 + 2) / 3) << n;
        for (char c : verifier) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << c;
    }
    std::string text = random_code_verifier(32);
    ASSERT_EQ(text.size(), 43u);
    // Back to the standard alphabet for base64_decode; one "=" brings the 43 characters to 44, a
    // multiple of four.
    for (char& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
    auto bytes = core::base64_decode(text + "=");
    ASSERT_TRUE(bytes.has_value());
    ASSERT_EQ(bytes->size(), 32u);
    // The 32 bytes are two UUIDs of 16. The version sits in the high half of byte 6 of each, so at
    // 6 and 16 + 6 = 22, and is 4 for random ones.
    for (std::size_t at : {6u, 22u}) EXPECT_EQ(static_cast<unsigned char>((*bytes)[at]) >> 4, 4) << at;
    EXPECT_NE(random_code_verifier(32), random_code_verifier(32));
}

TEST(PercentDecode, DecodesQueryValues) {
    // A percent sign with fewer than two characters after it stays. With two that aren't both hex
    // digits, only the sign goes and the rest is read as usual, so "%+A" becomes " A". Bytes that
    // aren't UTF-8 turn into U+FFFD, and decoded text isn't decoded again: "%2B" stays a plus.
    const std::pair<std::string, std::string> cases[] = {
        {"a+b%41%4", "a bA%4"},
        {"%zz1", "zz1"},
        {"%C3%A9", "\xC3\xA9"},
        {"%FF", "\xEF\xBF\xBD"},
        {"%+A", " A"},
        {"%", "%"},
        {"%4", "%4"},
        {"plain", "plain"},
        {"%2B%25", "+%"},
        {"%e2%82%ac", "\xE2\x82\xAC"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(percent_decode(in), out) << in;
}

}  // namespace
}  // namespace tovik::account
