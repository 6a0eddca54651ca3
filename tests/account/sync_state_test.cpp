// sync.json: its reader, its exact writer, the locked step with its load and save, and the reset.
#include "account/sync_state.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "account/account_test_support.h"
#include "account/session.h"
#include "support/test_support.h"

namespace tovik::account {
namespace {

using namespace std::chrono_literals;

// value() throws when the text does not parse, so a mistyped time ends the test instead of being
// compared as some other moment.
core::SystemTime at(std::string_view text) { return core::parse_rfc3339(text).value(); }

using SyncStateTest = test::AccountTest;

// Pins the written bytes: fixed key order, two spaces per level, null for what is unset, an empty
// map as {} on one line, and no line feed after the last brace.
TEST_F(SyncStateTest, WriterIsExact) {
    EXPECT_EQ(write_sync_state(State{}),
              "{\n  \"userId\": null,\n  \"stamps\": {},\n  \"lastSync\": null,\n  \"cursor\": null\n}");
    State state;
    state.userId = "user-1";
    // 500 ms comes out as three digits and 100 ns as nine, since the fraction is written in groups
    // of three.
    state.stamps["tone"] = at("2026-03-05T15:42:07Z") + 500ms;
    state.lastSync = at("2026-03-05T15:42:07Z") + 100ns;
    state.cursor = "c\"1";
    EXPECT_EQ(write_sync_state(state),
              "{\n  \"userId\": \"user-1\",\n  \"stamps\": {\n    \"tone\": \"2026-03-05T15:42:07.500Z\"\n  },\n"
              "  \"lastSync\": \"2026-03-05T15:42:07.000000100Z\",\n  \"cursor\": \"c\\\"1\"\n}");
}

TEST_F(SyncStateTest, FractionsRoundTrip) {
    const struct {
        core::SystemTime::duration past;
        const char* text;
    } cases[] = {{500ms, "2026-01-01T00:00:00.500Z"},
                 {1us, "2026-01-01T00:00:00.000001Z"},
                 {100ns, "2026-01-01T00:00:00.000000100Z"},
                 {0ns, "2026-01-01T00:00:00Z"}};
    for (const auto& c : cases) {
        State state;
        state.stamps["tone"] = at("2026-01-01T00:00:00Z") + c.past;
        const std::string bytes = write_sync_state(state);
        // The sought text ends in Z, so .500000Z would not match .500Z; the read below then shows
        // that no precision was lost.
        EXPECT_NE(bytes.find(c.text), std::string::npos) << c.text;
        EXPECT_EQ(read_sync_state(bytes).value(), state) << c.text;
    }
}

TEST_F(SyncStateTest, ReaderTable) {
    // The table holds both accepted forms, an object and an array by position. An array may stop
    // early, as three values pass, but a fifth is refused. A repeated userId is refused while a
    // repeated stamp is not.
    const struct {
        const char* name;
        const char* bytes;
        bool ok;
    } cases[] = {
        {"object", R"({"userId":"u","stamps":{"tone":"2026-01-01T02:00:00+02:00"},"lastSync":null,"cursor":"7"})",
         true},
        {"leading white space", " \t\r\n{}", true},
        {"unknown key skipped", R"({"other":[1,{"a":2}],"userId":"u"})", true},
        {"stamp repeated: later wins", R"({"stamps":{"tone":"2020-01-01T00:00:00Z","tone":"2026-01-01T00:00:00Z"}})",
         true},
        {"array", R"(["u",{},null])", true},
        {"array of five", R"([null,{},null,null,1])", false},
        {"userId twice", R"({"userId":"u","userId":"v"})", false},
        {"null stamp", R"({"stamps":{"tone":null}})", false},
        {"null stamps", R"({"stamps":null})", false},
        {"bad time", R"({"lastSync":"yesterday"})", false},
        {"number user", R"({"userId":5})", false},
        {"trailing text", "{} x", false},
        {"top-level text", R"("state")", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(read_sync_state(c.bytes).has_value(), c.ok) << c.name;

    // Cases are picked by index, 0 and 3, so new rows belong after them.
    auto read = read_sync_state(cases[0].bytes).value();
    EXPECT_EQ(read.userId, "u");
    EXPECT_EQ(read.stamps.at("tone"), at("2026-01-01T00:00:00Z"));  // the offset moved to UTC
    EXPECT_EQ(read.cursor, "7");
    EXPECT_EQ(read_sync_state(cases[3].bytes).value().stamps.at("tone"), at("2026-01-01T00:00:00Z"));
    // 200 nested arrays under a key that would otherwise be skipped: skipping still parses the
    // value, and its depth is limited.
    std::string deep(200, '[');
    deep += std::string(200, ']');
    EXPECT_FALSE(read_sync_state("{\"x\":" + deep + "}"));
}

TEST_F(SyncStateTest, LoadsOnFirstUseAndSavesEveryStep) {
    write(data() / "sync.json", R"({"userId":"u","stamps":{"tone":"2026-01-01T00:00:00+01:00"},"extra":1})");
    std::optional<std::string> user;
    // The step changes nothing, yet the file is written again, which is what the next check rests
    // on.
    with_sync_state([&](State& state) { user = state.userId; });
    EXPECT_EQ(user, "u");
    // The unknown key is gone and the stamp is written in UTC.
    EXPECT_EQ(read(data() / "sync.json"),
              "{\n  \"userId\": \"u\",\n  \"stamps\": {\n    \"tone\": \"2025-12-31T23:00:00Z\"\n  },\n"
              "  \"lastSync\": null,\n  \"cursor\": null\n}");
    EXPECT_EQ(std::filesystem::status(data() / "sync.json").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(SyncStateTest, BrokenFilesGiveTheEmptyRecordAndAreKeptAside) {
    // A repeated key, a null stamp, text cut short and bytes that are not UTF-8: each must spoil
    // the whole file, not just one field.
    const char* broken[] = {R"({"userId":"u","userId":"v"})", R"({"stamps":{"tone":null}})", "{", "\xff\xfe"};
    for (const char* bytes : broken) {
        test::restart_program();
        std::filesystem::remove_all(data());
        write(data() / "sync.json", bytes);
        // Starts out unlike an empty record, so a step that did not run would fail the comparison.
        State seen{.userId = "not read"};
        with_sync_state([&](State& state) { seen = state; });
        EXPECT_EQ(seen, State{}) << bytes;
        EXPECT_EQ(read(data() / "sync.json.bad"), bytes);
        EXPECT_EQ(read(data() / "sync.json"), write_sync_state(State{}));
        // A second save writes over the new file, never over the kept copy.
        with_sync_state([](State& state) { state.userId = "w"; });
        EXPECT_EQ(read(data() / "sync.json.bad"), bytes);
        EXPECT_FALSE(std::filesystem::exists(data() / "sync.json.bad.1"));
    }
}

TEST_F(SyncStateTest, StepsOfParallelProcessesAreAllKept) {
    // Each child starts with a copy of this loaded record. If a step worked on that copy without
    // reading the file again under the lock, it would wipe out the stamps of the other processes.
    with_sync_state([](State& state) { state.userId = "u"; });  // loaded here before the processes fork
    constexpr int kProcesses = 20;
    const auto workers = test::fork_workers(kProcesses, [](int p) {
        for (int round = 0; round < 5; ++round) {
            with_sync_state([&](State& state) {
                // The key names process and round, so 20 times 5 steps give 100 different stamps
                // and a lost write shows in the count.
                state.stamps["key-" + std::to_string(p) + "-" + std::to_string(round)] =
                    at("2026-01-01T00:00:00Z") + std::chrono::seconds(p);
            });
        }
        return true;
    });
    test::expect_workers_succeed(workers);
    // The parent's copy dates from before the fork, so this step must take in the 100 stamps
    // before it writes its own.
    with_sync_state([](State& state) { state.stamps["parent"] = at("2026-01-02T00:00:00Z"); });
    // Forces a read from disk: 100 worker stamps and the parent's make 101.
    test::restart_program();
    State seen;
    with_sync_state([&](State& state) { seen = state; });
    EXPECT_EQ(seen.userId, "u");
    EXPECT_EQ(seen.stamps.size(), kProcesses * 5u + 1);
}

TEST_F(SyncStateTest, ResetEmptiesTheRecordAndTheLastSync) {
    write(data() / "sync.json",
          R"({"userId":"u","stamps":{"tone":"2026-01-01T00:00:00Z"},"lastSync":"2026-01-01T00:00:00Z","cursor":"3"})");
    set_last_sync(at("2026-01-01T00:00:00Z"));
    // Compared by difference, because the count may already stand above zero from earlier resets
    // in this process.
    const auto before = sync_state_resets();
    reset_sync_state();  // before any load: loads, then writes the empty record
    EXPECT_EQ(read(data() / "sync.json"), write_sync_state(State{}));
    EXPECT_EQ(last_sync(), std::nullopt);
    EXPECT_EQ(sync_state_resets(), before + 1);
}

}  // namespace
}  // namespace tovik::account
