#include "todos/todo_store.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/time.h"
#include "support/store_file_cases.h"
#include "support/test_support.h"
#include "todos/todo_fixture.h"

namespace tovik::todos {
namespace {

using test_support::at;

Todo todo(std::string id, const char* created = "2026-06-01T10:00:00Z") {
    return test_support::plain_todo(std::move(id), created);
}

class TodoStore : public test_support::TodoStoreTest {
protected:
    TodoStore() : TodoStoreTest("Europe/Berlin", "2026-06-15T10:00:00Z") {}
    std::filesystem::path file() const { return data() / "todos.json"; }
};

TEST(TodoRecord, WritesEveryKeyInOrder) {
    Todo t = todo("a");
    t.kind = TodoKind::Reply;
    t.person = "Ines";
    t.due = at("2026-03-05T16:00:00Z");
    t.timed = true;
    // A fraction is written with nine digits, so .1234567 comes out as .123456700; a time on the
    // whole second gets no fraction at all.
    t.done = at("2026-03-05T15:42:07.1234567Z");
    t.calendarLink = "";
    Stored s{{t}, true};
    EXPECT_EQ(write_stored(s), R"({
  "items": [
    {
      "id": "a",
      "zibId": "z",
      "kind": "reply",
      "title": "Send the deck",
      "said": "I'll send the deck.",
      "app": "Slack",
      "bundleID": "slack.exe",
      "person": "Ines",
      "due": "2026-03-05T16:00:00Z",
      "timed": true,
      "created": "2026-06-01T10:00:00Z",
      "done": "2026-03-05T15:42:07.123456700Z",
      "dismissed": false,
      "googleTask": null,
      "calendarLink": "",
      "reminded": false
    }
  ],
  "backfilled": true
})");
    auto back = read_stored(write_stored(s));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->items, s.items);
    EXPECT_TRUE(back->backfilled);
    // An empty store still writes both keys.
    EXPECT_EQ(write_stored(Stored{}), "{\n  \"items\": [],\n  \"backfilled\": false\n}");
}

TEST(TodoRecord, Reading) {
    // Has every required key except created, so each row can finish the object with the one thing
    // it tests.
    const std::string base = R"("id":"a","zibId":"z","kind":"promise","title":"t","said":"s","app":"A","bundleID":"b")";
    struct Case {
        std::string bytes;
        bool ok;
    };
    // One bad item fails the whole read; it isn't skipped. Unknown keys and a missing "items" are
    // accepted, as is white space at the end, but a repeated key, a second value after the first,
    // a wrong type, an unknown kind or a year as far off as 9999 is not.
    const std::vector<Case> cases = {
        {R"({"items":[{)" + base + R"(,"created":"2026-03-05T17:00:00+01:00"}]})", true},
        {R"({"items":[{)" + base + R"(}]})", false},  // no created
        {R"({"items":[{"id":"a","zibId":"z","kind":"todo","title":"t","said":"s","app":"A","bundleID":"b","created":"2026-03-05T16:00:00Z"}]})",
         false},
        {R"({"items":[{)" + base + R"(,"created":"2026-03-05T16:00:00Z","id":"b"}]})", false},  // repeated key
        {R"({"items":[], "items":[]})", false},
        {R"({"items":[]} {})", false},
        {R"({"items":[]}  )"
         "\n",
         true},
        {R"({"other":1})", true},
        {R"({"items":[{)" + base + R"(,"created":"2026-03-05T16:00:00Z","timed":"yes"}]})", false},
        {R"({"items":[{)" + base + R"(,"created":"2026-03-05T16:00:00Z","due":"soon"}]})", false},
        {R"({"items":[{)" + base + R"(,"created":"9999-03-05T16:00:00Z"}]})", false},
        {R"({"items":{}})", false},
        {"[]", false},
        {"", false},
    };
    for (const auto& c : cases) {
        auto read = read_stored(c.bytes);
        EXPECT_EQ(read.has_value(), c.ok) << c.bytes;
    }
    auto first = read_stored(cases[0].bytes);
    ASSERT_TRUE(first);
    const Todo& t = first->items[0];
    // The offset is folded in: 17:00 at +01:00 is 16:00 UTC.
    EXPECT_EQ(core::format_utc_rfc3339_exact(t.created), "2026-03-05T16:00:00Z");
    // Optional keys that are absent read as false or as no value.
    EXPECT_FALSE(t.timed || t.dismissed || t.reminded);
    EXPECT_FALSE(t.person || t.due || t.done || t.googleTask || t.calendarLink);
}

TEST(TodoRecord, Pruning) {
    const auto cutoff = at("2026-06-01T00:00:00Z");
    std::vector<Todo> todos;
    Todo done_at_cutoff = todo("done-at-cutoff");
    // A done to-do has to be later than the cutoff to stay: the one done exactly then goes, the
    // one done a second later is kept.
    done_at_cutoff.done = cutoff;
    Todo done_after = todo("done-after");
    done_after.done = cutoff + std::chrono::seconds(1);
    // Dismissing leaves no time of its own, so a dismissed to-do is judged by when it was created,
    // here one second before the cutoff.
    Todo dismissed_old = todo("dismissed-old", "2026-05-31T23:59:59Z");
    dismissed_old.dismissed = true;
    // A year old, yet kept because it is neither done nor dismissed.
    Todo open_old = todo("open-old", "2025-06-01T00:00:00Z");
    todos = {done_at_cutoff, open_old, done_after, dismissed_old};
    retain_todos_since(todos, cutoff);
    ASSERT_EQ(todos.size(), 2u);
    EXPECT_EQ(todos[0].id, "open-old");
    EXPECT_EQ(todos[1].id, "done-after");
}

TEST_F(TodoStore, LoadPrunesOnceAndSavesNormalised) {
    Todo done_old = todo("old");
    done_old.done = at("2026-06-01T10:00:00Z");  // exactly 14 days before now
    Todo done_recent = todo("recent");
    done_recent.done = at("2026-06-01T10:00:01Z");
    // The bytes are written straight to the file, so the old to-do is really there and it is the
    // load that has to drop it.
    std::string bytes = write_stored(Stored{{done_old, done_recent}, true});
    // An offset time and an unknown key are normalised away at the next save.
    bytes.replace(bytes.find("\"2026-06-01T10:00:01Z\""), 22, "\"2026-06-01T12:00:01+02:00\"");
    bytes.replace(bytes.find("\"backfilled\""), 0, "\"extra\": 1,\n  ");
    write(file(), bytes);
    auto loaded = load_todos();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].id, "recent");
    ASSERT_TRUE(save_todos());
    EXPECT_EQ(read(file()), write_stored(Stored{{done_recent}, true}));
    // An unknown key or an offset time doesn't make the file broken, so no copy is set aside.
    EXPECT_FALSE(std::filesystem::exists(data() / "todos.json.bad"));
}

TEST_F(TodoStore, ChangesById) {
    Todo a = todo("a");
    a.timed = true;
    a.reminded = true;
    a.due = at("2026-06-15T13:00:00Z");
    // Two to-dos share the id "a", so the test can tell whether a change stops at the first.
    write(file(), write_stored(Stored{{a, todo("b"), todo("a", "2026-06-02T10:00:00Z")}, false}));

    auto snoozed = snooze_todo("a", date::local_days(date::year{2026} / 6 / 16));
    // There are two results in one: the outer says whether the save worked, the inner holds the
    // to-do if the id was found.
    ASSERT_TRUE(snoozed && *snoozed);
    // Snoozing sets 10:00 local time on the chosen day, which is 08:00 UTC in Berlin's summer
    // time. It also clears timed and reminded, which were both set before.
    EXPECT_EQ(core::format_utc_rfc3339((*snoozed)->due.value()), "2026-06-16T08:00:00Z");
    EXPECT_FALSE((*snoozed)->timed || (*snoozed)->reminded);

    ASSERT_TRUE(complete_todo_now("b"));
    auto again = complete_todo_now("b");
    EXPECT_EQ(core::format_utc_rfc3339((*again)->done.value()), "2026-06-15T10:00:00Z");
    ASSERT_TRUE(mark_todo_reminded("b"));

    auto missing = change_todo("nope", [](Todo& t) { t.dismissed = true; });
    // An id that isn't there is not an error: the outer result holds and the inner one is empty.
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);

    // Only the first to-do with an id is changed, and every change is on disk.
    test::restart_program();
    auto todos = load_todos();
    ASSERT_EQ(todos.size(), 3u);
    EXPECT_FALSE(todos[0].timed);
    EXPECT_TRUE(todos[1].done && todos[1].reminded);
    EXPECT_TRUE(todos[2].due == std::nullopt && !todos[2].done);
}

TEST_F(TodoStore, BrokenFilesStartEmptyAndAreKeptAside) {
    write(file(), "{\"items\": [oops");
    EXPECT_TRUE(load_todos().empty());
    // The id matches nothing, but the call still saves the store. By the time the empty store
    // replaces the file, the broken bytes must be in the .bad copy.
    ASSERT_TRUE(change_todo("x", [](Todo&) {}));
    EXPECT_EQ(read(data() / "todos.json.bad"), "{\"items\": [oops");
    EXPECT_EQ(read(file()), write_stored(Stored{}));
}

TEST_F(TodoStore, ABrokenFileThatCannotBeKeptAsideIsNeverOverwritten) {
    write(file(), "{\"items\": [oops");
    // Every copy name is taken: .bad, .bad.1 … .bad.999.
    for (int n = 0; n < 1000; ++n)
        write(data() / (n == 0 ? std::string("todos.json.bad") : "todos.json.bad." + std::to_string(n)), "old");
    EXPECT_TRUE(load_todos().empty());
    auto changed = change_todo("x", [](Todo&) {});
    // With no free name for a copy the save is refused, and neither the broken file nor the older
    // copies are touched.
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error(),
              "couldn't save todos.json (couldn't keep a copy of todos.json (File exists (os error 17)))");
    EXPECT_EQ(read(file()), "{\"items\": [oops");
    EXPECT_EQ(read(data() / "todos.json.bad"), "old");
}

TEST_F(TodoStore, AFileThatCannotBeOpenedIsNeverOverwritten) {
    // A folder in the file's place can't be read, even by root.
    std::filesystem::create_directories(file() / "inside");
    EXPECT_TRUE(load_todos().empty());
    auto saved = save_todos();
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "couldn't save todos.json (it exists but can't be read)");
    // The inner folder shows that the save left everything in place.
    EXPECT_TRUE(std::filesystem::is_directory(file() / "inside"));
}

// A FIFO or a link to /dev/zero in todos.json's place is never waited on or read without end: no
// to-dos, and saves fail without touching it.
TEST_F(TodoStore, ASpecialFileInPlaceOfTheFileIsNeverReadOrOverwritten) {
    test::with_special_files(file(), [&](const char* kind) {
        // Forgets the result for the previous kind of file, so each kind is really tried.
        test::restart_program();
        EXPECT_TRUE(load_todos().empty()) << kind;
        auto saved = save_todos();
        ASSERT_FALSE(saved) << kind;
        EXPECT_EQ(saved.error(), "couldn't save todos.json (it exists but can't be read)") << kind;
        // Looks at the link itself and not at its target, so a save that had put a regular file in
        // its place would be noticed.
        EXPECT_FALSE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file()))) << kind;
    });
}

TEST_F(TodoStore, ChangesFromTwoProcessesAreAllKept) {
    write(file(), write_stored(Stored{}));
    (void)load_todos();
    // Both processes start from the same empty store, loaded before the fork. If a lock didn't
    // bring in what the other process had saved since, each save would wipe out the other's
    // to-dos.
    constexpr int kEach = 15;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    const std::string prefix = child == 0 ? "child-" : "parent-";
    for (int i = 0; i < kEach; ++i) {
        // Held for one change and its save, then released at the end of the round so the other
        // process gets its turn.
        TodoLock lock;
        lock.stored().items.push_back(todo(prefix + std::to_string(i)));
        if (!lock.save()) break;
    }
    // Leaves at once, without running the fixture's clean-up or the remaining tests a second time
    // in the child.
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Drops the parent's own copy, so the 30 to-dos, 15 from each process, are counted from the
    // file.
    test::restart_program();
    EXPECT_EQ(load_todos().size(), 2u * kEach);
}

}  // namespace
}  // namespace tovik::todos
