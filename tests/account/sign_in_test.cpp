/*
 * Exercises browser sign-in, email codes, sign-out, account deletion and the status record against
 * a loopback account server. A browser test has a fixed order: start() runs the blocking sign-in
 * on its own thread and keeps the opened URL in authorize_, then browse() or a hand-written link
 * gives the callback, handle_sign_in_link ends the wait, and the future yields the outcome. needs_
 * records the events, syncs and opened URLs that the tests count afterwards, and these counts add
 * up within one test. The SignInParts tests need no server and check the query parser, the
 * challenge and the authorisation URL alone.
 */
#include "account/sign_in.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <future>
#include <thread>

#include "account/account_test_support.h"
#include "account/client.h"
#include "account/status.h"
#include "core/crypto.h"
#include "core/text.h"

namespace tovik::account {
namespace {

using core::Json;
using namespace std::chrono_literals;

// The link the product site's callback page opens: tovik://auth-callback with the query it was given.
std::string link_from_callback(const std::string& callback) {
    // The cut starts at the '?' itself, so a callback ending in "/auth/callback?code=1" gives the
    // prefix followed by "?code=1", and one without a query gives the bare prefix.
    const auto at = callback.find('?');
    return std::string(kSignInLinkPrefix) + (at == std::string::npos ? "" : callback.substr(at));
}

class SignInTest : public test::AccountTest {
protected:
    // Starts a browser sign-in on its own thread and waits until it has opened the browser.
    std::future<std::expected<void, std::string>> start(std::string provider = "google",
                                                        std::chrono::milliseconds wait = 20s) {
        // A promise can't be copied, so the callback shares it through a pointer. That also keeps
        // it alive after start() returns, as on_open stays set in needs_. The promise takes one
        // value only, which is why every start() installs a new one.
        auto opened = std::make_shared<std::promise<std::string>>();
        needs_.on_open = [opened](const std::string& url) {
            opened->set_value(url);
            return std::expected<void, std::string>();
        };
        auto url = opened->get_future();
        // The thread gets its own copies of provider and wait because it outlives this call. A
        // future from std::async blocks in its destructor, so a test that drops the result still
        // waits for the sign-in to end.
        auto result = std::async(std::launch::async,
                                 [this, provider, wait] { return sign_in_with_provider(needs_, provider, wait); });
        // Blocks until the browser callback has run. A sign-in refused before that point would
        // leave this waiting forever, so tests of early refusals call sign_in_with_provider
        // directly.
        authorize_ = url.get();
        return result;
    }

    // What the browser does: the product site's authorisation (served by the fake) and its callback.
    std::string browse() {
        // Splits the URL into the site and the path with its query, as the client below is already
        // bound to the server's host and port. The client doesn't follow redirects by itself,
        // which leaves the 302 and its Location header to be read here.
        const std::string site = authorize_.substr(0, authorize_.find("/auth/v1/authorize"));
        httplib::Client client("127.0.0.1", server_.port());
        auto res = client.Get(authorize_.substr(site.size()).c_str());
        EXPECT_TRUE(res && res->status == 302);
        // A failed request gives an empty callback, so the test fails on its own check instead of
        // reading a null response.
        return res ? res->get_header_value("Location") : std::string();
    }

    // The URL opened by the latest start(); a second start() in the same test overwrites it.
    std::string authorize_;
};

TEST(SignInParts, QueryPairs) {
    // A part without '=' is dropped, the last of two equal keys wins, and only the first '='
    // splits, so "a=b=c" gives "b=c". An empty key or value is kept. Values are decoded, with '+'
    // as a space, but keys are not: "%63ode" doesn't turn into "code".
    const std::pair<std::string, std::map<std::string, std::string>> cases[] = {
        {"", {}},
        {"code=abc&state", {{"code", "abc"}}},
        {"code=1&code=2", {{"code", "2"}}},
        {"a=b=c&=x&e=", {{"a", "b=c"}, {"", "x"}, {"e", ""}}},
        {"error_description=Not+now%21&%63ode=1", {{"error_description", "Not now!"}, {"%63ode", "1"}}},
    };
    for (const auto& [query, pairs] : cases) EXPECT_EQ(parse_query_pairs(query), pairs) << query;
}

TEST(SignInParts, ChallengeIsS256OfTheVerifier) {
    // This is the example pair of RFC 7636, so the hash and its unpadded base64url form are
    // checked against a result from outside this program.
    EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    EXPECT_EQ(provider_display_name("github"), "GitHub");
    EXPECT_EQ(provider_display_name("GitHub"), "Google");
    // The provider is escaped but otherwise unchanged: the '&' and '=' in the third case become
    // %26 and %3D, so the text stays one value and can't add a second redirect_to to the query.
    const std::pair<std::string, std::string> providers[] = {
        {"github", "github"}, {"GitHub", "GitHub"}, {"google&redirect_to=x", "google%26redirect_to%3Dx"}};
    for (const auto& [provider, in_url] : providers) {
        EXPECT_EQ(
            authorize_url("https://site.test", provider, "CH"),
            "https://site.test/auth/v1/authorize?provider=" + in_url +
                "&redirect_to=https%3A%2F%2Fsite.test%2Fauth%2Fcallback&code_challenge=CH&code_challenge_method=s256");
    }
}

TEST_F(SignInTest, BrowserSignInEndToEnd) {
    auto result = start("google");
    // start() returns only once the browser was opened, so the waiting state can be read here
    // without a sleep.
    EXPECT_TRUE(get_account_status().waiting);
    const auto pairs = parse_query_pairs(authorize_.substr(authorize_.find('?') + 1));
    EXPECT_EQ(pairs.at("provider"), "google");
    EXPECT_EQ(pairs.at("code_challenge_method"), "s256");
    // A SHA-256 hash is 32 bytes, or 256 bits; at 6 bits a character that takes 43 characters
    // without padding.
    EXPECT_EQ(pairs.at("code_challenge").size(), 43u);

    // The return address is the product site's callback page, with nothing added.
    const std::string site = authorize_.substr(0, authorize_.find("/auth/v1/authorize"));
    EXPECT_EQ(percent_decode(pairs.at("redirect_to")), site + "/auth/callback");
    const std::string callback = browse();
    ASSERT_TRUE(callback.starts_with(site + "/auth/callback?code=")) << callback;
    EXPECT_TRUE(handle_sign_in_link(needs_, link_from_callback(callback)));
    // The wait for the outcome comes before any look at requests, events or the stored user, since
    // the other thread is still producing them until then. get() may be called once on this
    // future.
    auto outcome = result.get();
    ASSERT_TRUE(outcome.has_value()) << outcome.error();

    // The exchange proved the verifier against the challenge the browser carried.
    const auto requests = server_.requests();
    // The list is a local copy, which keeps this reference valid. The exchange is expected to be
    // the last request, because the sync that follows a sign-in is only counted by needs_.
    const auto& exchange = requests.back();
    EXPECT_EQ(exchange.target, "/auth/v1/token?grant_type=pkce");
    const Json body = Json::parse(exchange.body);
    EXPECT_EQ(code_challenge(body["code_verifier"].get<std::string>()), pairs.at("code_challenge"));

    auto user = current_user();
    ASSERT_TRUE(user.has_value());
    EXPECT_EQ(user->provider, "google");
    EXPECT_EQ(user->name, "Ada Lovelace");
    EXPECT_EQ(needs_.shown(), 1);
    EXPECT_EQ(needs_.syncs(), 1);
    const auto events = needs_.events();
    ASSERT_EQ(events.size(), 3u);  // waiting, signed in, ended
    EXPECT_EQ(events[0].payload["waiting"], true);
    EXPECT_EQ(events[1].payload["user"]["provider"], "google");
    EXPECT_EQ(events[2].payload["waiting"], false);
    EXPECT_FALSE(get_account_status().waiting);
    EXPECT_NE(log_text().find("account: signed in with google"), std::string::npos);
    // The link's query holds the sign-in code, so the log may name the provider but must not
    // contain the link.
    EXPECT_EQ(log_text().find("auth-callback"), std::string::npos);
}

TEST_F(SignInTest, WhatTheLinkCarriesDecidesTheEnd) {
    // The error is compared exactly. An empty one still means failure, but with no message to
    // show, as when the user says no.
    struct Case {
        std::string provider;
        std::string link;
        std::string error;
    };
    // Without a code, access_denied ends quietly even when it has a description; other errors use
    // their description, or else a text naming the provider. A code key wins over an error even
    // when its value is empty, so those links reach the exchange and fail there with the server's
    // message. The link's prefix matches in either letter case.
    const Case cases[] = {
        {"google", "tovik://auth-callback", "Google didn't let you in. Try again."},
        {"github", "tovik://auth-callback", "GitHub didn't let you in. Try again."},
        {"google", "TOVIK://Auth-Callback?error=access_denied&error_description=The+user+said+no", ""},
        {"google", "tovik://auth-callback?error=server_error&error_description=Try+later%21", "Try later!"},
        {"github", "tovik://auth-callback?error=server_error", "GitHub didn't let you in. Try again."},
        {"google", "tovik://auth-callback?code=&error=access_denied", "invalid flow state, no valid flow state found"},
        {"google", "TOVIK://AUTH-CALLBACK?code=MiXeD", "invalid flow state, no valid flow state found"},
        {"google", "tovik://auth-callback?code=x#frag", "invalid flow state, no valid flow state found"},
    };
    for (const auto& c : cases) {
        // Empties the record so that back() below can only be a request of this round.
        server_.clear_requests();
        auto result = start(c.provider);
        // True says only that a waiting sign-in took the link; a link that reports an error is
        // taken too, and the failure comes out of the future.
        EXPECT_TRUE(handle_sign_in_link(needs_, c.link)) << c.link;
        auto outcome = result.get();
        ASSERT_FALSE(outcome.has_value()) << c.link;
        EXPECT_EQ(outcome.error(), c.error) << c.link;
        // Ignoring letter case must stop at the prefix: lowering the whole link would send "mixed"
        // and spoil the code.
        if (c.link.ends_with("code=MiXeD"))
            EXPECT_EQ(Json::parse(server_.requests().back().body)["auth_code"], "MiXeD");
    }
    EXPECT_FALSE(current_user().has_value());
}

TEST_F(SignInTest, OnlySignInLinksGoToTheWaitingSignIn) {
    // Links of another form are refused without a log line, while a proper sign-in link that finds
    // nobody waiting is refused and logged.
    EXPECT_FALSE(handle_sign_in_link(needs_, "https://tovik.app/auth/callback?code=1"));
    EXPECT_FALSE(handle_sign_in_link(needs_, "tovik://other"));
    EXPECT_EQ(log_text().find("sign-in link"), std::string::npos);
    EXPECT_FALSE(handle_sign_in_link(needs_, "tovik://auth-callback?code=1"));
    EXPECT_NE(log_text().find("account: a sign-in link came with no sign-in waiting"), std::string::npos);

    auto result = start();
    // An unrelated link must neither use up the wait nor bring the window forward; the sign-in
    // link after it does both, even though its exchange fails.
    EXPECT_FALSE(handle_sign_in_link(needs_, "tovik://other?code=1"));
    EXPECT_TRUE(get_account_status().waiting);
    EXPECT_EQ(needs_.shown(), 0);
    // The link carries no value of this sign-in's own: its code counts only with this sign-in's verifier.
    EXPECT_TRUE(handle_sign_in_link(needs_, "tovik://auth-callback?code=issued-elsewhere"));
    EXPECT_EQ(result.get().error(), "invalid flow state, no valid flow state found");
    EXPECT_EQ(needs_.shown(), 1);
    EXPECT_FALSE(current_user().has_value());
}

TEST_F(SignInTest, CancelNewerSignInAndTimeOutEndTheWait) {
    cancel_sign_in();  // nothing waits: nothing happens
    EXPECT_TRUE(needs_.events().empty());

    // Only one sign-in can wait at a time. The first ends with the timed-out text as soon as the
    // second starts, long before its own 20 seconds are over.
    auto first = start("google");
    auto second = start("github");
    EXPECT_EQ(first.get().error(), kSignInTimedOutText);  // replaced by the newer one
    EXPECT_TRUE(get_account_status().waiting);            // the older one's end left the newer waiter
    cancel_sign_in();
    // A cancel gives the same empty error as a refusal by the user, so there is nothing to show.
    EXPECT_EQ(second.get().error(), "");
    EXPECT_FALSE(get_account_status().waiting);

    // No link is ever handed in, so this sign-in runs out its 50 ms and ends by itself.
    auto third = start("google", 50ms);
    EXPECT_EQ(third.get().error(), kSignInTimedOutText);
    EXPECT_FALSE(get_account_status().waiting);
    EXPECT_EQ(needs_.events().back().payload["waiting"], false);
}

TEST_F(SignInTest, RefusedBeforeTheBrowserOpens) {
    // The reason given here, "no browser", doesn't reach the caller, who gets a text naming the
    // provider instead.
    needs_.on_open = [](const std::string&) { return std::expected<void, std::string>(std::unexpected("no browser")); };
    EXPECT_EQ(sign_in_with_provider(needs_, "github").error(), "Couldn't open your browser for GitHub.");
    EXPECT_FALSE(get_account_status().waiting);
    EXPECT_EQ(needs_.events().size(), 2u);

    // The provider goes to the browser as the page gave it; only "github" exactly is named GitHub.
    EXPECT_EQ(sign_in_with_provider(needs_, "GitHub").error(), "Couldn't open your browser for Google.");
    ASSERT_EQ(needs_.opened().size(), 2u);
    EXPECT_NE(needs_.opened()[1].find("?provider=GitHub&redirect_to="), std::string::npos) << needs_.opened()[1];
    // With accounts off the refusal comes before the wait begins: the opened URLs stay at 2 and
    // the events at 4, two for each of the earlier attempts.
    env_.set("TOVIK_SUPABASE_URL", "");
    EXPECT_EQ(sign_in_with_provider(needs_, "google").error(), kAccountsOffText);
    EXPECT_EQ(needs_.opened().size(), 2u);
    EXPECT_EQ(needs_.events().size(), 4u);
}

TEST_F(SignInTest, EmailCodeSignIn) {
    ASSERT_TRUE(send_code("ada@example.com").has_value());
    EXPECT_NE(log_text().find("account: sent a code"), std::string::npos);
    // Compared as text, so the sorted key order counts as well as the values.
    EXPECT_EQ(server_.requests().back().body, R"({"create_user":true,"email":"ada@example.com"})");
    EXPECT_EQ(send_code("nobody").error(), "Unable to validate email address: invalid format");

    EXPECT_EQ(verify_code(needs_, "ada@example.com", "000000").error(), kBadCodeText);
    // Queues one refusal for this path. A 400 whose message says "EXPIRED" in capitals must give
    // the same text as a wrong code, while the 429 below is told by its status alone, as its body
    // is empty.
    server_.refuse_next("/auth/v1/verify", 400, R"({"msg":"Code EXPIRED"})");
    EXPECT_EQ(verify_code(needs_, "ada@example.com", "123456").error(), kBadCodeText);
    server_.refuse_next("/auth/v1/verify", 429, "{}");
    EXPECT_EQ(verify_code(needs_, "ada@example.com", "123456").error(), kTooManyTriesText);
    EXPECT_TRUE(needs_.events().empty());
    EXPECT_FALSE(current_user().has_value());

    ASSERT_TRUE(verify_code(needs_, "ada@example.com", "123456").has_value());
    EXPECT_EQ(server_.requests().back().body, R"({"email":"ada@example.com","token":"123456","type":"email"})");
    EXPECT_EQ(current_user()->email, "ada@example.com");
    EXPECT_EQ(current_user()->provider, "email");
    EXPECT_EQ(needs_.syncs(), 1);
    ASSERT_EQ(needs_.events().size(), 1u);
    EXPECT_EQ(needs_.events()[0].name, kAccountChangedEvent);
    EXPECT_EQ(needs_.events()[0].payload["user"]["email"], "ada@example.com");
    // The keys in the status's order, as the page reads them.
    const std::string text = needs_.events()[0].text;
    // Only the two ends are compared, because the user's fields in between include an id this test
    // doesn't fix.
    EXPECT_TRUE(text.starts_with(R"({"configured":true,"user":{)")) << text;
    EXPECT_TRUE(text.ends_with(R"(},"lastSync":null,"waiting":false})")) << text;

    // A 200 answer with nothing but an access token is not a usable session. It is reported as an
    // error and the user signed in before stays.
    server_.refuse_next("/auth/v1/verify", 200, R"({"access_token":"a"})");
    EXPECT_EQ(verify_code(needs_, "ada@example.com", "123456").error(), kOddAnswerText);
    EXPECT_EQ(current_user()->email, "ada@example.com");
}

TEST_F(SignInTest, SignOutHereFirstThenAtTheServer) {
    Session session = sign_in_directly();
    server_.clear_requests();
    sign_out(needs_);
    EXPECT_FALSE(current_user().has_value());
    EXPECT_TRUE(fakes_.credentials->secrets.empty());
    EXPECT_EQ(sync_resets(), 1u);
    ASSERT_EQ(server_.requests().size(), 1u);
    EXPECT_EQ(server_.requests()[0].target, "/auth/v1/logout?scope=local");
    // The token belongs to the session that was just erased, so sign_out has to read it before
    // clearing the stored credentials.
    EXPECT_EQ(server_.requests()[0].authorization, "Bearer " + session.access_token);
    EXPECT_EQ(server_.requests()[0].body, "{}");
    EXPECT_NE(log_text().find("account: signed out"), std::string::npos);
    ASSERT_EQ(needs_.events().size(), 1u);
    EXPECT_TRUE(needs_.events()[0].payload["user"].is_null());

    // Signed out already: no server call, the rest all the same.
    server_.clear_requests();
    sign_out(needs_);
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_EQ(sync_resets(), 2u);
    EXPECT_EQ(needs_.events().size(), 2u);

    // No network: signed out here all the same.
    sign_in_directly();
    // Nothing listens on this port, so the logout request fails to connect, and that failure must
    // not keep the user signed in.
    env_.set("TOVIK_SUPABASE_URL", "http://127.0.0.1:" + std::to_string(test::unused_loopback_port()));
    sign_out(needs_);
    EXPECT_FALSE(current_user().has_value());
}

TEST_F(SignInTest, DeleteAccount) {
    EXPECT_EQ(delete_account(needs_).error(), kSignedOutText);
    EXPECT_TRUE(needs_.events().empty());
    EXPECT_EQ(sync_resets(), 0u);

    Session session = sign_in_directly();
    // While the server refuses, the account still exists, so the session stays and the caller gets
    // the server's own message.
    server_.refuse_next("/rest/v1/rpc/delete_account", 500, R"({"message":"database is down"})");
    EXPECT_EQ(delete_account(needs_).error(), "database is down");
    EXPECT_TRUE(current_user().has_value());
    EXPECT_EQ(log_text().find("account: deleted"), std::string::npos);

    ASSERT_TRUE(delete_account(needs_).has_value());
    EXPECT_EQ(server_.deleted_users(), std::vector<std::string>{session.user.id});
    EXPECT_FALSE(current_user().has_value());
    EXPECT_TRUE(fakes_.credentials->secrets.empty());
    EXPECT_EQ(sync_resets(), 1u);
    EXPECT_NE(log_text().find("account: deleted"), std::string::npos);
    // One event over the whole test: neither the signed-out call nor the refused one announced a
    // change.
    EXPECT_EQ(needs_.events().size(), 1u);
}

TEST_F(SignInTest, StatusRecord) {
    AccountStatus status = get_account_status();
    EXPECT_EQ(core::json_compact(write_account_status(status)),
              R"({"configured":true,"user":null,"lastSync":null,"waiting":false})");
    sign_in_directly();
    set_last_sync(*core::parse_rfc3339("2026-03-20T12:00:00.25Z"));
    // Switching accounts off changes only "configured"; the stored user and the last sync are
    // still reported.
    env_.set("TOVIK_SUPABASE_URL", "");
    const std::string text = core::json_compact(write_account_status(get_account_status()));
    EXPECT_TRUE(text.starts_with(R"({"configured":false,"user":{"id":")")) << text;
    // The time was set as ".25Z" and is written with three digits, ".250Z". A user signed in by
    // email has a null name.
    EXPECT_TRUE(text.ends_with(R"(","email":"ada@example.com","provider":"email","name":null},)"
                               R"("lastSync":"2026-03-20T12:00:00.250Z","waiting":false})"))
        << text;
}

}  // namespace
}  // namespace tovik::account
