// The synced keys, the request and answer of "sync_settings", the first-sync join and the equality.
#include "account/sync_exchange.h"

#include <gtest/gtest.h>

#include <set>

#include "account/account_test_support.h"
#include "account/client.h"

namespace tovik::account {
namespace {

using core::Json;
using namespace std::chrono_literals;

// value() throws on text that isn't JSON, so a mistyped table row fails its test instead of
// comparing as null.
Json j(std::string_view text) { return core::json_from_slice(text).value(); }

TEST(SyncExchangeTest, MergeTable) {
    // The account's list comes first and unchanged, with its duplicates and non-texts; local texts
    // follow if no spelling of them is there yet. In the first row "ALPHA" matches "Alpha",
    // "gamma" is added, "Gamma" then matches it, and 7 is dropped as not a text. When the two
    // kinds differ, the account's value stands alone.
    const struct {
        const char* name;
        const char* account;
        const char* local;  // nullptr: none
        const char* joined;
    } cases[] = {
        {"lists joined case-blind", R"(["Alpha","beta"])", R"(["ALPHA","gamma","Gamma",7])",
         R"(["Alpha","beta","gamma"])"},
        {"account duplicates kept", R"(["x","x"])", "[]", R"(["x","x"])"},
        {"account non-texts kept", R"([1,"a"])", R"(["A","b"])", R"([1,"a","b"])"},
        {"unicode lower case", R"(["ÄRGER"])", R"(["ärger","straße"])", R"(["ÄRGER","straße"])"},
        {"objects: account wins", R"({"a":1})", R"({"a":2,"b":3})", R"({"a":1,"b":3})"},
        {"no local value", R"(["a"])", nullptr, R"(["a"])"},
        {"local text against a list", R"(["a"])", R"("b")", R"(["a"])"},
        {"account text", R"("x")", R"(["b"])", R"("x")"},
    };
    for (const auto& c : cases) {
        const Json account = j(c.account);
        // No local value is passed as a null pointer, which is a different case from a local JSON
        // null.
        std::optional<Json> local;
        if (c.local) local = j(c.local);
        const Json account_before = account;
        EXPECT_TRUE(json_values_equal(merge_synced_values(account, local ? &*local : nullptr), j(c.joined))) << c.name;
        // The merge must build a new value and leave the account's one as it was.
        EXPECT_EQ(account, account_before) << c.name;
    }
}

TEST(SyncExchangeTest, EqualityTable) {
    // Stricter than the merge above: letter case counts, and so does the order of a list, but not
    // the order of an object's members. An integer never equals a decimal here, so 1 and 1.0
    // differ, while 0.0 and -0.0 are equal.
    const struct {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {R"({"a":1,"b":2})", R"({"b":2,"a":1})", true},
        {"[1,2]", "[2,1]", false},
        {R"("Tone")", R"("tone")", false},
        {"1", "1.0", false},
        {"-1", "-1", true},
        {"0.0", "-0.0", true},
        {"1.5", "1.5", true},
        {"null", "null", true},
        {"true", "false", false},
        {"null", "false", false},
        {R"({"a":[1,{"b":"c"}]})", R"({"a":[1,{"b":"c"}]})", true},
        {R"({"a":1})", R"({"a":1,"b":1})", false},
        {R"({"a":1})", R"({"b":1})", false},
        {"[]", "{}", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json_values_equal(j(c.a), j(c.b)), c.equal) << c.a << " vs " << c.b;
        // The swapped call catches a comparison that walks only the first object's members and so
        // misses an extra one in the second.
        EXPECT_EQ(json_values_equal(j(c.b), j(c.a)), c.equal) << c.b << " vs " << c.a;
    }
}

TEST(SyncExchangeTest, RequestBodyAndEntries) {
    // The nanoseconds check that a time is sent with three digits: .123456789 goes out as .123. A
    // whole second still gets its .000.
    const auto t = core::parse_rfc3339("2026-03-05T15:42:07Z").value() + 123456789ns;
    EXPECT_EQ(sync_at_text(t), "2026-03-05T15:42:07.123Z");
    EXPECT_EQ(sync_at_text(kSyncEpoch), "1970-01-01T00:00:00.000Z");
    Json outgoing = Json::object();
    outgoing["vocabulary"] = sync_entry(j(R"(["a"])"), t);
    outgoing["chillMotion"] = sync_entry(Json(true), kSyncEpoch);
    // A null setting is sent as "value":null and not left out.
    outgoing["betaOff"] = sync_entry(Json(), t);
    // Without a cursor the "since" key is missing altogether, not null. Keys come out sorted, so
    // betaOff leads although it was added last.
    EXPECT_EQ(core::json_compact(sync_request_body(outgoing, std::nullopt)),
              R"({"incoming":{"betaOff":{"at":"2026-03-05T15:42:07.123Z","value":null},)"
              R"("chillMotion":{"at":"1970-01-01T00:00:00.000Z","value":true},)"
              R"("vocabulary":{"at":"2026-03-05T15:42:07.123Z","value":["a"]}}})");
    EXPECT_EQ(core::json_compact(sync_request_body(Json::object(), "42")), R"({"incoming":{},"since":"42"})");
}

TEST(SyncExchangeTest, AnswerReaderTable) {
    // The reader has no failure result: an answer of the wrong shape gives no entries and no
    // cursor. Below, a list in place of the entries object and a number in place of the cursor
    // text are treated as absent.
    EXPECT_TRUE(read_sync_answer(Json()).entries.empty());
    EXPECT_FALSE(read_sync_answer(Json()).now);
    EXPECT_FALSE(read_sync_answer(j(R"({"entries":[],"now":5})")).now);
    // Each entry's parts are read separately, and an entry with nothing readable is still listed,
    // hence 4 entries. 01:00 at +01:00 is midnight UTC; "bad" gives no time; "role" is a text and
    // gives neither part; "links" has no value, but its time is read despite the space and the
    // small z. The unknown "other" is ignored.
    const SyncAnswer answer = read_sync_answer(j(
        R"({"entries":{"tone":{"value":"warm","at":"2026-01-01T01:00:00+01:00"},"userName":{"value":null,"at":"bad"},)"
        R"("role":"text","links":{"at":"2026-01-01 00:00:00.5z"}},"now":"c9","other":1})"));
    EXPECT_EQ(answer.now, "c9");
    ASSERT_EQ(answer.entries.size(), 4u);
    EXPECT_EQ(answer.entries.at("tone").value, Json("warm"));
    EXPECT_EQ(answer.entries.at("tone").at, core::parse_rfc3339("2026-01-01T00:00:00Z").value());
    EXPECT_FALSE(answer.entries.at("userName").value);
    EXPECT_FALSE(answer.entries.at("userName").at);
    EXPECT_FALSE(answer.entries.at("role").value);
    EXPECT_FALSE(answer.entries.at("role").at);
    EXPECT_FALSE(answer.entries.at("links").value);
    EXPECT_EQ(answer.entries.at("links").at, core::parse_rfc3339("2026-01-01T00:00:00Z").value() + 500ms);
}

TEST(SyncExchangeTest, KeyTables) {
    EXPECT_TRUE(is_synced_key("workNames"));
    EXPECT_FALSE(is_synced_key("hotkey"));
    // The list-valued keys must be a subset of the synced ones.
    for (auto key : kListValuedKeys) EXPECT_TRUE(is_synced_key(key)) << key;
    EXPECT_FALSE(is_list_valued_key("emoji"));
    EXPECT_FALSE(is_list_valued_key("betaOff"));
}

// The settings table's sync column gives these keys, and only these.
TEST(SyncExchangeTest, SyncedKeysComeFromTheSettingsTable) {
    const std::set<std::string_view> synced(kSyncedKeys.begin(), kSyncedKeys.end());
    EXPECT_EQ(synced, (std::set<std::string_view>{
                          "vocabulary",   "corrections",   "styleNotes",  "appOverrides",     "emoji",
                          "findTodos",    "todoReminders", "findMoments", "restoreClipboard", "chillMotion",
                          "betaFeatures", "betaOff",       "userName",    "signOff",          "tone",
                          "languages",    "links",         "role",        "industry",         "workNames"}));
    // The set above hides a repeated key; comparing its size with the table's shows one.
    EXPECT_EQ(synced.size(), kSyncedKeys.size());
    const std::set<std::string_view> joined(kListValuedKeys.begin(), kListValuedKeys.end());
    EXPECT_EQ(joined, (std::set<std::string_view>{"vocabulary", "corrections", "styleNotes", "appOverrides",
                                                  "languages", "links"}));
    // In field order, each a key of the record.
    std::size_t last = 0;
    for (auto key : kSyncedKeys) {
        auto index = settings::config_field_index(key);
        ASSERT_TRUE(index) << key;
        // The first key is exempt because its index may be 0, the starting value of last. Each
        // later index must be strictly greater than the one before.
        EXPECT_TRUE(key == kSyncedKeys.front() || *index > last) << key;
        last = *index;
    }
}

using SyncCallTest = test::AccountTest;

TEST_F(SyncCallTest, CallsTheRemoteProcedureAndPassesFailuresOn) {
    // Signed out, the call ends with its own error before there is a session to send.
    EXPECT_EQ(call_sync_settings(Json::object(), std::nullopt).error(), kSignedOutText);
    sign_in_directly();
    auto answer = call_sync_settings(Json::object(), std::nullopt);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer->entries.empty());
    EXPECT_EQ(answer->now, "0");
    const auto requests = server_.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().target, "/rest/v1/rpc/sync_settings");
    // With no cursor and nothing to send, the body is just an empty "incoming".
    EXPECT_EQ(requests.back().body, R"({"incoming":{}})");
    // The refusal's body holds no message, so the error text is made from the status code.
    server_.refuse_next("/rest/v1/rpc/sync_settings", 500, "{}");
    EXPECT_EQ(call_sync_settings(Json::object(), "0").error(), said_no_text(500));
}

}  // namespace
}  // namespace tovik::account
