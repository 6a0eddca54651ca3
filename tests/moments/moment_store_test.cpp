/*
 * Checks the store behind moments.json, from its JSON text up to sharing the file between
 * processes. The record tests work on strings and vectors alone: exact output, strict reading and
 * how long moments are kept. The store tests use a data directory and a fixed clock, put a file in
 * place, call the public operations and then read the file back to see what was really saved. The
 * store also holds state in memory, so a test that needs a fresh load calls restart_program()
 * first.
 */
#include "moments/moment_store.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/test_support.h"

namespace tovik::moments {
namespace {

using namespace std::chrono_literals;

// The text has to be a valid timestamp, because the parse result is dereferenced without a check.
core::SystemTime at(const char* text) { return *core::parse_rfc3339(text); }
constexpr const char* kNow = "2026-06-15T10:00:00Z";

// The default found time is one day before kNow, well inside the 14 days an open moment is kept,
// so loading doesn't drop it. The source is listed twice on purpose: a store that removed
// duplicates would fail the comparisons.
Moment moment(std::string id, const char* found = "2026-06-14T10:00:00Z") {
    Moment m;
    m.id = std::move(id);
    m.title = "Shipped the beta";
    m.facts = "I shipped the beta.";
    m.why = "People can try it.";
    m.kind = "shipped";
    m.sources = {"z1", "z1"};
    m.found = at(found);
    return m;
}

class MomentStore : public test::DataDirTest {
protected:
    void SetUp() override {
        DataDirTest::SetUp();
        // A fixed clock makes posted and lastScan times exact, and keeps retention from depending
        // on the day the tests run.
        core::set_clock_for_tests([] { return at(kNow); });
    }
    std::filesystem::path file() const { return data() / "moments.json"; }
    // Writes the file directly instead of through a store operation, so the code under test meets
    // it as something already on disk.
    void store(const Stored& stored) const { write(file(), write_stored(stored)); }
    // What moments.json holds now, as another process would read it.
    Stored on_disk() const { return read_stored(read(file())).value(); }
};

// Pins the file format byte for byte. The drafts are given with x first but come out sorted by
// key. Fractions of a second are written as needed: nine digits stay nine, .5 becomes .500, and
// whole seconds have none.
TEST(MomentRecord, WritesEveryKeyInOrder) {
    Moment m = moment("a");
    m.drafts = {{"x", "Short post"}, {"linkedin", "Long post"}};
    m.found = at("2026-06-01T09:30:12.345678900Z");
    m.posted = at("2026-06-02T10:00:00.5Z");
    Stored s{{m}, at("2026-06-03T08:00:00Z")};
    const std::string expected = R"({
  "items": [
    {
      "id": "a",
      "title": "Shipped the beta",
      "facts": "I shipped the beta.",
      "why": "People can try it.",
      "kind": "shipped",
      "sources": [
        "z1",
        "z1"
      ],
      "angle": "story",
      "drafts": {
        "linkedin": "Long post",
        "x": "Short post"
      },
      "found": "2026-06-01T09:30:12.345678900Z",
      "posted": "2026-06-02T10:00:00.500Z",
      "dismissed": false
    }
  ],
  "lastScan": "2026-06-03T08:00:00Z"
})";
    EXPECT_EQ(write_stored(s), expected);
    auto back = read_stored(expected);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->items, s.items);
    EXPECT_EQ(back->lastScan, s.lastScan);
    // An empty store still writes both keys, with null for a scan that never happened. The list on
    // the next line uses compact JSON and has no lastScan.
    EXPECT_EQ(write_stored(Stored{}), "{\n  \"items\": [],\n  \"lastScan\": null\n}");
    EXPECT_EQ(write_moment_list(MomentList{{}, true}), R"({"items":[],"finding":true})");
}

// Unknown keys and trailing whitespace are accepted, while repeated keys, wrong types, missing
// required fields and a second value after the first are refused. One bad moment makes the whole
// text fail.
TEST(MomentRecord, Reading) {
    // Holds just the required keys, without braces, so that a case can append one more key after a
    // comma. Appending "title" or "sources" again makes a repeated key.
    const std::string base =
        R"("id":"a","title":"t","why":"w","kind":"built","sources":["z"],"found":"2026-06-01T10:00:00Z")";
    struct Case {
        std::string bytes;
        bool ok;
    };
    const std::vector<Case> cases = {
        {R"({"items":[{)" + base + R"(}],"lastScan":null})", true},
        {R"({"items":[{"id":"a","title":"t","kind":"built","sources":[],"found":"2026-06-01T10:00:00Z"}]})",
         false},  // no why
        {R"({"items":[{"id":"a","title":"t","why":"w","kind":"built","found":"2026-06-01T10:00:00Z"}]})",
         false},                                                                                 // no sources
        {R"({"items":[{"id":"a","title":"t","why":"w","kind":"built","sources":[]}]})", false},  // no found
        {R"({"items":[{)" + base + R"(,"title":"again"}]})", false},  // repeated key in a moment
        {R"({"items":[], "items":[]})", false},
        {R"({"lastScan":null} {})", false},
        {R"({"items":[]}  )"
         "\n",
         true},
        {R"({"other":[1,2],"items":[{)" + base + R"(,"extra":{"deep":true}}]})", true},
        {R"({"items":[{)" + base + R"(,"dismissed":"yes"}]})", false},
        {R"({"items":[{)" + base + R"(,"posted":"soon"}]})", false},
        {R"({"items":[{)" + base + R"(,"drafts":{"x":5}}]})", false},
        {R"({"items":[{)" + base + R"(,"sources":[1]}]})", false},
        {R"({"items":[{)" + base + R"(,"angle":null}]})", false},
        {R"({"lastScan":"yesterday"})", false},
        {R"({"items":{}})", false},
        {"{}", true},
        {"[]", false},
        {"", false},
    };
    for (const auto& c : cases) {
        auto read = read_stored(c.bytes);
        // The error is added to the message only when reading failed, since a successful result
        // has none to give.
        EXPECT_EQ(read.has_value(), c.ok) << c.bytes << " " << (read ? "" : read.error());
    }
    // Missing optional keys take their defaults.
    auto first = read_stored(cases[0].bytes);
    // This row has no facts, angle, drafts, posted or dismissed, so the values below come from the
    // defaults.
    ASSERT_TRUE(first);
    const Moment& m = first->items[0];
    EXPECT_EQ(m.facts, "");
    EXPECT_EQ(m.angle, "story");
    EXPECT_TRUE(m.drafts.empty());
    EXPECT_FALSE(m.posted);
    EXPECT_FALSE(m.dismissed);
    EXPECT_FALSE(first->lastScan);
    EXPECT_EQ(read_stored(cases[1].bytes).error(), "missing field `why`");
}

// Open moments last 14 days from when they were found, and posted or dismissed ones 30 days. Both
// limits are exclusive: at 1,209,600 seconds, exactly 14 days, an open moment goes, and one second
// earlier it stays.
TEST(MomentRecord, Retention) {
    const auto now = at(kNow);
    struct Case {
        const char* id;
        // For a posted moment the age counts from the posting instead. The third row was found
        // about 58 days ago but posted 29 days ago, so it is kept; a moment that was only
        // dismissed is still measured from this time.
        std::chrono::seconds found_ago;
        std::optional<std::chrono::seconds> posted_ago;
        bool dismissed;
        bool kept;
    };
    const Case cases[] = {
        {"open-14d", 1'209'600s, std::nullopt, false, false},
        {"open-14d-less-1s", 1'209'599s, std::nullopt, false, true},
        {"posted-and-dismissed-29d", 5'000'000s, 2'505'600s, true, true},
        {"posted-30d", 3'000'000s, 2'592'000s, false, false},
        {"dismissed-29d", 2'505'600s, std::nullopt, true, true},
        {"dismissed-30d", 2'592'000s, std::nullopt, true, false},
    };
    std::vector<Moment> moments;
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        Moment m = moment(c.id);
        m.found = now - c.found_ago;
        if (c.posted_ago) m.posted = now - *c.posted_ago;
        m.dismissed = c.dismissed;
        moments.push_back(m);
        if (c.kept) expected.push_back(c.id);
    }
    // Filters the vector in place; the comparison below also requires the survivors to keep their
    // order.
    retain_moments(moments, now);
    std::vector<std::string> kept;
    for (const auto& m : moments) kept.push_back(m.id);
    EXPECT_EQ(kept, expected);
}

// "old" was found exactly 14 days before kNow, so it falls on the limit and is dropped on load.
TEST_F(MomentStore, LoadAppliesRetentionAndEveryOperationWrites) {
    std::string bytes = write_stored(Stored{{moment("old", "2026-06-01T10:00:00Z"), moment("new")}, std::nullopt});
    // A replacement of length zero is an insertion: the unknown key lands just before lastScan.
    bytes.replace(bytes.find("\"lastScan\""), 0, "\"extra\": 1,\n  ");
    write(file(), bytes);
    // A lookup of an unknown id still writes the file, retention applied and the extra key gone.
    EXPECT_FALSE(find_moment("nope"));
    EXPECT_EQ(read(file()), write_stored(Stored{{moment("new")}, std::nullopt}));
    auto found = find_moment("new");
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, moment("new"));
    // An unknown key doesn't count as damage, so no copy is set aside.
    EXPECT_FALSE(std::filesystem::exists(data() / "moments.json.bad"));
}

// The posted and dismissed moments have the latest found time and would lead the list if they
// weren't filtered out. "a" and "b" were found at the same moment, so their order shows that ties
// stay as stored.
TEST_F(MomentStore, ListsOpenMomentsNewestFirst) {
    Moment posted = moment("posted", "2026-06-14T12:00:00Z");
    posted.posted = at("2026-06-14T13:00:00Z");
    Moment dismissed = moment("dismissed", "2026-06-14T12:00:00Z");
    dismissed.dismissed = true;
    store(
        Stored{{moment("a"), moment("newest", "2026-06-14T11:00:00Z"), posted, moment("b"), dismissed}, std::nullopt});
    const MomentList list = list_moments();
    std::vector<std::string> ids;
    for (const auto& m : list.items) ids.push_back(m.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"newest", "a", "b"}));
    EXPECT_FALSE(list.finding);
    // The finding value follows this shared flag rather than the file. It is set back below so
    // that later tests in the same process don't see a running scan.
    scan_running = true;
    EXPECT_TRUE(list_moments().finding);
    scan_running = false;
}

// Two moments share the id "a", and only the first may change. The fields of an update are, in
// order, angle, platform, draft, posted and dismissed; one without a value leaves its part of the
// moment as it was.
TEST_F(MomentStore, UpdatesTheFirstMomentWithTheId) {
    Moment drafted = moment("a");
    drafted.drafts = {{"linkedin", "Old post"}, {"x", "Old x"}};
    drafted.posted = at("2026-06-14T11:00:00Z");
    store(Stored{{drafted, moment("a"), moment("b")}, std::nullopt});

    struct Case {
        const char* what;
        MomentUpdate update;
        std::function<void(Moment&)> expect;
    };
    // In the first row the angle takes effect before the draft: setting "win" empties both old
    // drafts, then the new x post is added. In the opposite order the new post would be lost as
    // well.
    const Case cases[] = {
        {"angle, platform and draft: only the new draft",
         {"win", "x", "New x", std::nullopt, std::nullopt},
         [](Moment& m) {
             m.angle = "win";
             m.drafts = {{"x", "New x"}};
         }},
        {"the same angle again still empties the drafts",
         {"win", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
         [](Moment& m) { m.drafts.clear(); }},
        {"a platform without a draft changes nothing",
         {std::nullopt, "linkedin", std::nullopt, std::nullopt, std::nullopt},
         [](Moment&) {}},
        {"a draft under any key",
         {std::nullopt, "X", "Upper", std::nullopt, std::nullopt},
         [](Moment& m) { m.drafts["X"] = "Upper"; }},
        {"posted false keeps the posted time",
         {std::nullopt, std::nullopt, std::nullopt, false, false},
         [](Moment&) {}},
        {"posted and dismissed",
         {std::nullopt, std::nullopt, std::nullopt, true, true},
         [](Moment& m) {
             m.posted = at(kNow);
             m.dismissed = true;
         }},
    };
    // Carried from row to row, since the updates build on each other on disk. The order of the
    // cases therefore matters.
    Moment expected = drafted;
    for (const auto& c : cases) {
        ASSERT_TRUE(update_moment("a", c.update)) << c.what;
        c.expect(expected);
        EXPECT_EQ(on_disk().items[0], expected) << c.what;
    }
    ASSERT_TRUE(store_moment_draft("b", "linkedin", "Hello"));
    // An unknown id is no error: this call and the next one report success and must leave all
    // three moments unchanged.
    ASSERT_TRUE(store_moment_draft("gone", "linkedin", "Hello"));
    ASSERT_TRUE(update_moment("gone", {"lesson", std::nullopt, std::nullopt, true, true}));
    const Stored disk = on_disk();
    ASSERT_EQ(disk.items.size(), 3u);
    EXPECT_EQ(disk.items[1], moment("a"));
    EXPECT_EQ(disk.items[2].drafts, (std::map<std::string, std::string>{{"linkedin", "Hello"}}));
}

TEST_F(MomentStore, BrokenFilesStartEmptyAndAreKeptAside) {
    // Valid JSON, but the moment has no title, so it is refused as a record rather than as syntax.
    const std::string broken = "{\"items\": [{\"id\": \"a\"}]}";
    write(file(), broken);
    EXPECT_TRUE(list_moments().items.empty());
    EXPECT_EQ(read(data() / "moments.json.bad"), broken);
    // The listing itself has already put an empty store in place of the broken file.
    EXPECT_EQ(read(file()), write_stored(Stored{}));
    // A second broken file is kept beside the first, never over it.
    test::restart_program();
    write(file(), "not json");
    // A save without a listing before it must also set the broken file aside first.
    ASSERT_TRUE(finish_scan({moment("n")}));
    EXPECT_EQ(read(data() / "moments.json.bad"), broken);
    EXPECT_EQ(read(data() / "moments.json.bad.1"), "not json");
    EXPECT_EQ(on_disk().items.size(), 1u);
}

// Unlike broken text, which is copied aside and replaced, content that can't be read can't be
// preserved, so the store refuses to save. Listing gives an empty result, while updates and scans
// return an error.
TEST_F(MomentStore, AFileThatCannotBeOpenedIsNeverOverwritten) {
    // A folder in the file's place can't be read, even by root.
    std::filesystem::create_directories(file() / "inside");
    EXPECT_TRUE(list_moments().items.empty());
    auto saved = update_moment("a", {std::nullopt, std::nullopt, std::nullopt, true, std::nullopt});
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with("couldn't save moments.json (it exists but can't be read: "))
        << saved.error();
    EXPECT_FALSE(finish_scan({}));
    EXPECT_TRUE(std::filesystem::is_directory(file() / "inside"));
}

// Both processes start with the same empty store loaded in memory. If a save wrote out just its
// own memory, it would erase the other process's moments, so each one has to take in what is on
// disk first.
TEST_F(MomentStore, ScansFromTwoProcessesAreAllKept) {
    store(Stored{});
    (void)list_moments();
    constexpr int kEach = 15;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // Different prefixes keep the ids distinct, so the final count shows any lost moment.
    const std::string prefix = child == 0 ? "child-" : "parent-";
    for (int i = 0; i < kEach; ++i) {
        // Stops at the first failure without an assertion, as a failure recorded in the child
        // would not reach the parent; the missing moments lower the count instead.
        if (!finish_scan({moment(prefix + std::to_string(i))})) break;
    }
    // Ends the child here, without running the rest of the test, destructors or exit handlers,
    // which belong to the parent.
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Drops what the parent remembers, so the snapshot has to come from the file: 15 moments from
    // each process, 30 in all.
    test::restart_program();
    EXPECT_EQ(scan_snapshot().items.size(), 2u * kEach);
    EXPECT_EQ(on_disk().lastScan, at(kNow));
}

}  // namespace
}  // namespace tovik::moments
