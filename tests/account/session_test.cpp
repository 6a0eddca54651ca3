/*
 * Checks how a session is built from the server's answer, written as JSON and kept in the
 * credential store. The fixture freezes the clock at fixed_, so expiry times compare exactly, and
 * a test lets time pass by changing fixed_. The parsing tests feed hand-made answers or texts to
 * session_from_auth and session_from_json. The storage tests look into the fake credential store
 * and use restart_program, after which the session has to come from the store again.
 */
#include "account/session.h"

#include <gtest/gtest.h>

#include <chrono>

#include "account/account_test_support.h"
#include "account/client.h"
#include "core/time.h"

namespace tovik::account {
namespace {

using core::Json;
using namespace std::chrono_literals;

// Wraps a user in the least that session_from_auth accepts: both tokens as strings and a user,
// whose id must be a string. Keys in extra are added, or replace those already there.
Json answer_with(Json user, Json extra = Json::object()) {
    Json answer = {{"access_token", "a"}, {"refresh_token", "r"}, {"user", std::move(user)}};
    for (auto& [key, value] : extra.items()) answer[key] = value;
    return answer;
}

class SessionTest : public test::AccountTest {
protected:
    void SetUp() override {
        AccountTest::SetUp();
        // The half second shows whether fractions survive: an expiry an hour later must be written
        // as 13:00:00.500Z.
        fixed_ = *core::parse_rfc3339("2026-03-20T12:00:00.5Z");
        // Reads fixed_ at each call, so a later change to it moves the clock.
        core::set_clock_for_tests([this] { return fixed_; });
    }
    core::SystemTime fixed_;
};

TEST_F(SessionTest, LifetimeComesFromExpiresIn) {
    // A whole number of seconds is used as it is, even a negative one, which gives a session that
    // has already expired. A missing value, a text or a number too large to use falls back to an
    // hour; 18446744073709551615 is the largest unsigned 64-bit value and doesn't fit a signed
    // count.
    const std::pair<Json, std::chrono::seconds> cases[] = {
        {Json(3600), 3600s},
        {Json(), 3600s},
        {Json(3600.5), 3600s},
        {Json(-10), -10s},
        {Json("60"), 3600s},
        {Json(120), 120s},
        {Json(18446744073709551615ULL), 3600s},
        {Json(1e30), 3600s},
    };
    for (const auto& [value, lifetime] : cases) {
        Json answer = answer_with({{"id", "u"}});
        // Null in the table means the key is left out, so that row tests a missing expires_in.
        if (!value.is_null()) answer["expires_in"] = value;
        auto session = session_from_auth(answer);
        ASSERT_TRUE(session.has_value()) << value.dump();
        EXPECT_EQ(session->expires_at, fixed_ + lifetime) << value.dump();
    }
}

TEST_F(SessionTest, UserFieldsFromTheAnswer) {
    struct Case {
        Json user;
        std::string email, provider;
        std::optional<std::string> name;
    };
    // A missing provider becomes "email", but an empty one is kept, and the providers list isn't
    // consulted. Names are trimmed, and blank or non-string ones are passed over: "   " gives way
    // to "Ada ", stored as "Ada". When user_metadata has no usable name the identities are
    // searched, skipping entries that aren't objects, until "ada" turns up in the third. An empty
    // id is accepted.
    const Case cases[] = {
        {{{"id", "u"}}, "", "email", std::nullopt},
        {{{"id", ""}, {"email", "a@b.co"}, {"app_metadata", {{"provider", "github"}}}},
         "a@b.co",
         "github",
         std::nullopt},
        {{{"id", "u"}, {"app_metadata", {{"provider", ""}}}}, "", "", std::nullopt},
        {{{"id", "u"}, {"app_metadata", {{"providers", {"google"}}}}}, "", "email", std::nullopt},
        {{{"id", "u"}, {"user_metadata", {{"full_name", "   "}, {"name", "Ada "}}}}, "", "email", "Ada"},
        {{{"id", "u"},
          {"user_metadata", {{"avatar", "x"}}},
          {"identities",
           {"odd", {{"identity_data", {{"full_name", ""}}}}, {{"identity_data", {{"user_name", "ada"}}}}}}},
         "",
         "email",
         "ada"},
        {{{"id", "u"}, {"user_metadata", {{"full_name", 5}, {"user_name", "  grace\t"}}}}, "", "email", "grace"},
    };
    for (const auto& c : cases) {
        auto session = session_from_auth(answer_with(c.user));
        ASSERT_TRUE(session.has_value()) << c.user.dump();
        EXPECT_EQ(session->user.email, c.email) << c.user.dump();
        EXPECT_EQ(session->user.provider, c.provider) << c.user.dump();
        EXPECT_EQ(session->user.name, c.name) << c.user.dump();
    }
}

TEST_F(SessionTest, UnusableAnswersAreOdd) {
    // Either token missing or not a string, a user that isn't an object, or an id that is absent
    // or a number: each makes the whole answer unusable, with the same error.
    const Json cases[] = {
        Json::array(),
        Json{{"refresh_token", "r"}, {"user", {{"id", "u"}}}},
        Json{{"access_token", "a"}, {"user", {{"id", "u"}}}},
        Json{{"access_token", 1}, {"refresh_token", "r"}, {"user", {{"id", "u"}}}},
        answer_with(Json{{"email", "a@b.co"}}),
        answer_with(Json{{"id", 7}}),
        answer_with(Json("u")),
    };
    for (const auto& answer : cases) {
        auto session = session_from_auth(answer);
        ASSERT_FALSE(session.has_value()) << answer.dump();
        EXPECT_EQ(session.error(), kOddAnswerText);
    }
}

TEST_F(SessionTest, JsonFormRoundTripsAndReadsStrictly) {
    Session session{"acc", "ref", fixed_ + 3600s, {"id1", "a@b.co", "google", "Ada"}};
    const std::string text = session_to_json(session);
    // Compared as exact text, so the key order and the three-digit fraction are part of the stored
    // form.
    EXPECT_EQ(text, R"({"access_token":"acc","refresh_token":"ref","expires_at":"2026-03-20T13:00:00.500Z",)"
                    R"("user":{"id":"id1","email":"a@b.co","provider":"google","name":"Ada"}})");
    auto back = session_from_json(text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->expires_at, session.expires_at);
    EXPECT_EQ(back->user.name, "Ada");

    // Has no name, and the readable cases below use it, so name is the one user field that may be
    // missing.
    const std::string user = R"({"id":"i","email":"e","provider":"p"})";
    // Readable: a time with an offset, the fields as an array in their fixed order, an unknown
    // key, and white space at the end. Not readable: a missing provider, other text after the
    // object, a repeated key, a time that isn't a date, a name that is a number, an array that is
    // too short, and empty input.
    const std::pair<std::string, bool> cases[] = {
        {R"({"access_token":"a","refresh_token":"r","expires_at":"2026-03-20T13:00:00+02:00","user":)" + user + "}",
         true},
        {R"(["a","r","2026-03-20T13:00:00.123456789Z",["i","e","p",null]])", true},
        {R"({"extra":1,"access_token":"a","refresh_token":"r","expires_at":"2026-03-20T13:00:00Z","user":)" + user +
             "} \n",
         true},
        {R"({"access_token":"a","refresh_token":"r","expires_at":"2026-03-20T13:00:00Z","user":{"id":"i","email":"e"}})",
         false},
        {R"({"access_token":"a","refresh_token":"r","expires_at":"2026-03-20T13:00:00Z","user":)" + user + "}x", false},
        {R"({"access_token":"a","access_token":"b","refresh_token":"r","expires_at":"2026-03-20T13:00:00Z","user":)" +
             user + "}",
         false},
        {R"({"access_token":"a","refresh_token":"r","expires_at":"soon","user":)" + user + "}", false},
        {R"({"access_token":"a","refresh_token":"r","expires_at":"2026-03-20T13:00:00Z","user":{"id":"i","email":"e","provider":"p","name":5}})",
         false},
        {R"(["a","r","2026-03-20T13:00:00Z"])", false},
        {"", false},
    };
    for (const auto& [input, readable] : cases) EXPECT_EQ(session_from_json(input).has_value(), readable) << input;
    auto offset = session_from_json(cases[0].first);
    // 13:00 at +02:00 is 11:00 in UTC; the offset is applied, not dropped.
    EXPECT_EQ(core::format_utc_rfc3339_exact(offset->expires_at), "2026-03-20T11:00:00Z");
    // All nine digits of the fraction survive reading, although session_to_json wrote three above.
    EXPECT_EQ(core::format_utc_rfc3339_exact(session_from_json(cases[1].first)->expires_at),
              "2026-03-20T13:00:00.123456789Z");
}

TEST_F(SessionTest, StoredSessionOutlastsARestart) {
    Session session = sign_in_directly();
    const auto key = std::make_pair(std::string(kCredentialService), std::string(kSessionCredentialUser));
    ASSERT_EQ(fakes_.credentials->secrets.count(key), 1u);
    EXPECT_EQ(fakes_.credentials->secrets[key], session_to_json(session));

    test::restart_program();  // a new run
    // Nothing is in memory after the restart, so the user and token can only come from the stored
    // entry.
    EXPECT_EQ(current_user()->email, "ada@example.com");
    EXPECT_EQ(current_access_token(), session.access_token);

    // Storing no session deletes the entry, so the next restart finds nobody signed in.
    store_session(std::nullopt);
    EXPECT_EQ(fakes_.credentials->secrets.count(key), 0u);
    test::restart_program();
    EXPECT_FALSE(current_user().has_value());
    store_session(std::nullopt);  // nothing there: nothing left behind, nothing reported
    EXPECT_EQ(log_text().find("couldn't"), std::string::npos);
}

TEST_F(SessionTest, LongTokensAreKeptWhole) {
    Session session{std::string(6000, 'a'), "ref", fixed_, {"id", "e", "google", std::string(500, 'n')}};
    store_session(session);
    // Without the restart the size would be that of the copy in memory and say nothing about the
    // stored one.
    test::restart_program();
    ASSERT_TRUE(current_session().has_value());
    EXPECT_EQ(current_session()->access_token.size(), 6000u);
}

TEST_F(SessionTest, AnUnreadableEntryCountsAsSignedOutAndStays) {
    const auto key = std::make_pair(std::string(kCredentialService), std::string(kSessionCredentialUser));
    // Put in place before the first question about the user, because that question is what reads
    // the store. The text is valid JSON but lacks the other required fields.
    fakes_.credentials->secrets[key] = R"({"access_token":"a"})";
    EXPECT_FALSE(current_user().has_value());
    // The entry is left as it was, neither deleted nor written over.
    EXPECT_EQ(fakes_.credentials->secrets[key], R"({"access_token":"a"})");
    EXPECT_NE(log_text().find("account: the saved session can't be read"), std::string::npos);
}

TEST_F(SessionTest, AStoreThatCantBeReadIsAskedAgainLater) {
    sign_in_directly();
    test::restart_program();
    // Makes the fake store fail with this text, which the log line must repeat.
    fakes_.credentials->fail_with = "the keyring is locked";
    EXPECT_FALSE(current_user().has_value());
    EXPECT_NE(log_text().find("account: couldn't read the saved session: the keyring is locked"), std::string::npos);
    // The store works again, but the failed read is remembered and the frozen clock hasn't moved,
    // so the next question still finds nobody. Moving fixed_ on by exactly kCredentialRetry is
    // enough for a new read.
    fakes_.credentials->fail_with.reset();
    EXPECT_FALSE(current_user().has_value());  // not asked again at once
    fixed_ += kCredentialRetry;
    ASSERT_TRUE(current_user().has_value());
    EXPECT_EQ(current_user()->email, "ada@example.com");
    const auto key = std::make_pair(std::string(kCredentialService), std::string(kSessionCredentialUser));
    // A failed read must not cost the user the saved session, so the entry is still there.
    EXPECT_EQ(fakes_.credentials->secrets.count(key), 1u);
}

TEST_F(SessionTest, AFailedWriteStillSignsInForThisRun) {
    fakes_.credentials->fail_with = "no keyring";
    Session session = sign_in_directly();
    // The session is kept in memory although the store refused it, so sign-in holds until the
    // program ends.
    EXPECT_EQ(current_access_token(), session.access_token);
    EXPECT_NE(log_text().find("account: couldn't save the session: no keyring"), std::string::npos);
    // The log gives the reason for the failure but must not contain the token.
    EXPECT_EQ(log_text().find(session.access_token), std::string::npos);
}

TEST_F(SessionTest, LastSyncIsKept) {
    EXPECT_FALSE(last_sync().has_value());
    set_last_sync(fixed_);
    EXPECT_EQ(last_sync(), fixed_);
    // The snapshot must agree with last_sync, both with a time set and after it is cleared.
    EXPECT_EQ(account_snapshot().last_sync, fixed_);
    set_last_sync(std::nullopt);
    EXPECT_FALSE(account_snapshot().last_sync.has_value());
}

}  // namespace
}  // namespace tovik::account
