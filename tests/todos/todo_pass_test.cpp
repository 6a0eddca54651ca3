/*
 * Follows a to-do from candidate to store: the check by the chat model, the merge into what is
 * already stored, the one-time backfill from history, and a whole pass that ends with the hand-off
 * to Google. The chat service is a stub that gives one answer to the reply check and another to
 * the promise check, so a test can script both sides. Tests of the merge, the backfill and the
 * whole pass make no use of the model, and the latter two store settings with it switched off.
 * Backfill works in the background and is waited for, while run_todo_pass has finished when it
 * returns.
 */
#include "todos/todo_pass.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/json.h"
#include "settings/store.h"
#include "support/chat_stub.h"
#include "support/test_support.h"
#include "todos/fake_todo_needs.h"
#include "todos/todo_google_fixture.h"

namespace tovik::todos {
namespace {

using namespace std::chrono_literals;

using test_support::at;
constexpr const char* kNow = "2026-06-10T13:00:00Z";

// Id, zib id and title all derive from the quote, so two candidates clash only where a test makes
// them alike. The quote is moved out last because those three fields are built from it first.
Todo candidate(std::string said, TodoKind kind = TodoKind::Promise, std::optional<std::string> person = std::nullopt) {
    Todo t;
    t.id = "id-" + said;
    t.zibId = "zib-" + said;
    t.kind = kind;
    t.title = "Title of " + said;
    t.said = std::move(said);
    t.app = "Slack";
    t.bundleID = "slack.exe";
    t.person = std::move(person);
    t.created = at(kNow);
    return t;
}

class TodoPass : public test_support::TodoGoogleTest {
protected:
    TodoPass() : TodoGoogleTest("America/New_York", kNow) {}

    // Settings with the to-do feature on and the chat service at the stub.
    static settings::Config settings_for(const std::string& url, bool use_llm = true) {
        // Changes a copy of the current settings and stores nothing. A test that runs a pass must
        // store the result itself; the model check takes it as an argument.
        settings::Config c = settings::current_config();
        c.betaFeatures = true;
        c.findTodos = true;
        c.useLLM = use_llm;
        c.velmoURL = url;
        c.velmoAPIKey = "";
        return c;
    }

    // Waits (bounded) until the store holds n to-dos.
    static std::vector<Todo> wait_for_todos(std::size_t n) {
        // Gives up after about five seconds and returns whatever is there, so the caller still has
        // to check the size.
        for (int i = 0; i < 500; ++i) {
            auto todos = load_todos();
            if (todos.size() >= n) return todos;
            std::this_thread::sleep_for(10ms);
        }
        return load_todos();
    }
};

// A chat service that answers by the system prompt.
test::ChatStub::Answerer by_prompt(std::string email_answer, std::string promise_answer) {
    // Captures copies, since the stub calls this long after by_prompt has returned. A system
    // prompt that doesn't start with "You read emails" gets the promise answer.
    return [email_answer, promise_answer](const core::Json& body) {
        const std::string system = body["messages"][0]["content"];
        return test::ChatStub::Answer{200, system.starts_with("You read emails") ? email_answer : promise_answer};
    };
}

TEST(TodoNumberedReply, Lines) {
    // A line counts when a number stands before its first dot. "01." and "1." are the same number
    // and the later line wins, spaces and the carriage return are trimmed, an empty text is kept,
    // and "6. one. two" is split at its first dot only. Dropped are the minus sign, the letter,
    // the line without a dot, and 18446744073709551616, which is one more than 64 bits can hold.
    auto answers = parse_numbered_reply(
        "1) Send the deck\n01. First\n 2 . Call the bank\r\n3.\n+4. Plus\n-5. minus\n18446744073709551616. big\n"
        "x. letter\nno dot\n6. one. two\n1. Again");
    const std::map<std::uint64_t, std::string> expected = {
        {1, "Again"}, {2, "Call the bank"}, {3, ""}, {4, "Plus"}, {6, "one. two"}};
    EXPECT_EQ(answers, expected);
    EXPECT_TRUE(parse_numbered_reply("").empty());
}

TEST_F(TodoPass, ModelCheckRetitlesAndDrops) {
    // Each kind is numbered on its own, so answer 2 means "ask two" in the reply check and
    // "second" in the promise check. SKIP means different things: reply 3 stays under its own
    // title, while promise 1 is dropped. Promise 3 has a due time and gets no line at all; it
    // stays as it was.
    test::ChatStub stub(
        by_prompt("1. about the attached form.\n2. About the budget\n3. SKIP", "1. SKIP\n2. \"Book the venue.\""));
    Todo dated = candidate("third");
    dated.due = at("2026-06-11T14:00:00Z");
    const std::vector<Todo> candidates = {
        candidate("first"),
        candidate("ask one", TodoKind::Reply),
        candidate("second", TodoKind::Promise, "Ines"),
        candidate("ask two", TodoKind::Reply, "Veska"),
        dated,
        candidate("ask three", TodoKind::Reply),
    };
    // Only "ask one" has its full text here; the other replies are shown to the model by their
    // quote.
    const std::map<std::string, std::string> texts = {{"zib-ask one", "Hello,\nplease confirm the form"}};
    auto kept = confirm_todos_with_llm(candidates, texts, settings_for(stub.url()));

    std::vector<std::string> titles;
    for (const auto& t : kept) titles.push_back(t.title);
    // Replies come before promises, whatever the order of the candidates. A leading "about" is
    // removed only in lower case, hence "about About the budget", and the venue title loses its
    // quotation marks and full stop.
    EXPECT_EQ(titles, (std::vector<std::string>{"See if they replied about the attached form",
                                                "See if Veska replied about About the budget", "Title of ask three",
                                                "Book the venue", "Title of third"}));

    const auto bodies = stub.requests();
    // One request for all replies, then one for all promises, rather than one for each to-do.
    ASSERT_EQ(bodies.size(), 2u);
    const auto& email = bodies[0];
    EXPECT_EQ(email["max_tokens"], 300);
    EXPECT_EQ(email["temperature"], 0.0);
    EXPECT_EQ(email["messages"][0]["content"], std::string(kEmailCheckPrompt));
    // The line break in the full text becomes a space, because each to-do has to stay on one
    // numbered line for the answers to be matched to it.
    EXPECT_EQ(email["messages"][1]["content"], "1. Hello, please confirm the form\n2. To Veska: ask two\n3. ask three");
    const auto& promises = bodies[1];
    EXPECT_EQ(promises["messages"][0]["content"], std::string(kPromiseCheckPrompt));
    EXPECT_EQ(promises["messages"][1]["content"],
              "1. first (in Slack)\n2. second (to Ines, in Slack)\n3. third (in Slack)");
}

TEST_F(TodoPass, ModelTitlesAreCutAndLongTopicsIgnored) {
    // A reply topic of 61 characters is too long and is ignored in favour of the old title. A
    // promise title of 90 is used all the same, cut to 80.
    test::ChatStub stub(by_prompt("1. " + std::string(61, 't'), "1. " + std::string(90, 'b')));
    auto kept =
        confirm_todos_with_llm({candidate("ask", TodoKind::Reply), candidate("p")}, {}, settings_for(stub.url()));
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].title, "Title of ask");
    EXPECT_EQ(kept[1].title, std::string(80, 'b'));
}

TEST_F(TodoPass, AFailedCallKeepsRepliesAndDatedPromises) {
    Todo dated = candidate("dated");
    dated.due = at("2026-06-11T14:00:00Z");
    // Nothing listens on this port, so both checks fail to connect.
    const std::string down =
        "http://127.0.0.1:" + std::to_string(test::unused_loopback_port()) + "/v1/chat/completions";
    auto kept =
        confirm_todos_with_llm({candidate("p"), candidate("r", TodoKind::Reply), dated}, {}, settings_for(down));
    // Without an answer the undated promise is dropped, while the reply and the promise with a due
    // time are kept under their own titles.
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].title, "Title of r");
    EXPECT_EQ(kept[1].said, "dated");
}

TEST_F(TodoPass, MergeDropsDuplicatesAndReplacesOpenReplies) {
    Todo deck = candidate("I'll send the deck.");
    deck.title = "Send the deck";
    auto added = add_todos({deck});
    ASSERT_EQ(added.size(), 1u);

    struct Case {
        std::string name;
        Todo todo;
        bool added;
    };
    // Same zib and same quote; a new id alone doesn't make it a new to-do.
    Todo same_spot = deck;
    same_spot.id = "other";
    // Another zib and another quote, with a title that differs only in letter case. It is caught
    // as the same promise because the app matches and 5 h 59 min is inside the window.
    Todo same_promise = candidate("Sending the deck.");
    same_promise.title = "send the Deck";
    same_promise.created = deck.created + 5h + 59min;
    Todo later_promise = same_promise;
    later_promise.zibId = "zib-later";
    // Exactly six hours is already outside the window, so this one is added.
    later_promise.created = deck.created + 6h;
    Todo other_app = same_promise;
    other_app.zibId = "zib-app";
    other_app.bundleID = "outlook.exe";
    const std::vector<Case> cases = {
        {"same spot", same_spot, false},
        {"same promise within 6 h", same_promise, false},
        {"same promise 6 h later", later_promise, true},
        {"same title in another app", other_app, true},
    };
    // The rows share one store, so a to-do added by one row is there for the next.
    for (const auto& c : cases) EXPECT_EQ(add_todos({c.todo}).size(), c.added ? 1u : 0u) << c.name;

    // A dismissed promise still blocks the same promise.
    ASSERT_TRUE(change_todo(deck.id, [](Todo& t) { t.dismissed = true; }));
    // Its zib and quote are new, so the match has to come from title, app and time.
    Todo again = candidate("I will send the deck.");
    again.title = "Send the deck";
    EXPECT_TRUE(add_todos({again}).empty());

    // A newer reply to the same person replaces the open one in place and keeps its id and the Google
    // task already made for it; a link only the newer one has is taken.
    Todo reply = candidate("Could you confirm?", TodoKind::Reply, "Ines");
    reply.id = "reply-1";
    ASSERT_EQ(add_todos({reply}).size(), 1u);
    ASSERT_TRUE(change_todo("reply-1", [](Todo& t) { t.googleTask = "task-of-older"; }));
    Todo newer = candidate("Can you send it?", TodoKind::Reply, "Ines");
    newer.id = "reply-2";
    newer.googleTask = "from-newer";
    newer.calendarLink = "calendar-of-newer";
    newer.created = reply.created + 1h;
    // A replacement is not reported as added, so the caller gets an empty list although the store
    // has changed.
    EXPECT_TRUE(add_todos({newer}).empty());
    auto todos = load_todos();
    auto it = std::ranges::find(todos, std::string("reply-1"), &Todo::id);
    ASSERT_NE(it, todos.end());
    EXPECT_EQ(it->said, "Can you send it?");
    EXPECT_EQ(it->googleTask, "task-of-older");
    EXPECT_EQ(it->calendarLink, "calendar-of-newer");
    EXPECT_EQ(std::ranges::count(todos, std::string("reply-2"), &Todo::id), 0);

    // A done reply is not replaced: the new one is appended.
    ASSERT_TRUE(change_todo("reply-1", [](Todo& t) { t.done = at(kNow); }));
    Todo third = candidate("Any news?", TodoKind::Reply, "Ines");
    EXPECT_EQ(add_todos({third}).size(), 1u);
}

TEST_F(TodoPass, MergeAppendsInCreatedOrder) {
    Todo late = candidate("late");
    late.created = at(kNow) + 1min;
    Todo early = candidate("early");
    // Given in the wrong order on purpose: both the returned list and the store must come out
    // oldest first.
    auto added = add_todos({late, early});
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[0].said, "early");
    EXPECT_EQ(load_todos()[1].said, "late");
}

TEST_F(TodoPass, BackfillRunsOncePerStore) {
    auto needs = std::make_shared<test::FakeTodoNeeds>();
    history::Zib in_window;
    in_window.id = "in";
    in_window.date = "2026-06-07T14:00:00Z";  // 2 days 23 hours ago
    in_window.app = "Slack";
    in_window.bundleID = "slack.exe";
    in_window.style = "Chat";
    in_window.text = "I'll send the deck tomorrow.";
    history::Zib too_old = in_window;
    too_old.id = "old";
    too_old.date = "2026-06-07T12:59:00Z";  // 3 days 1 minute ago
    // This text holds a promise as well, so its date alone keeps it out of the backfill.
    too_old.text = "I'll call the bank tomorrow.";
    history::append_history(too_old);
    history::append_history(in_window);

    // Feature off: nothing, and the store is not marked.
    settings::store_config(settings_for("http://127.0.0.1:1/", false));
    settings::modify_config([](settings::Config& c) {
        c.betaOff = {"todos"};
        return true;
    });
    backfill_todos(needs);
    // Leaving the mark unset matters: a backfill skipped while the feature is off can still happen
    // once it is switched on, as the next step shows.
    EXPECT_FALSE(lock_todos().stored().backfilled);

    settings::modify_config([](settings::Config& c) {
        c.betaOff = {"Todos"};  // another letter case does not switch it off
        return true;
    });
    backfill_todos(needs);
    auto todos = wait_for_todos(1);
    ASSERT_EQ(todos.size(), 1u);
    EXPECT_EQ(todos[0].zibId, "in");
    EXPECT_TRUE(lock_todos().stored().backfilled);

    // Marked: a second start does nothing, even with the to-do gone.
    ASSERT_TRUE(change_todo(todos[0].id, [](Todo& t) { t.said = "changed"; }));
    backfill_todos(needs);
    // Nothing can be waited for when nothing should happen, so this leaves a backfill started by
    // mistake some time to show itself.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(load_todos().size(), 1u);
}

TEST_F(TodoPass, PassAnnouncesAndSendsNewTodosToGoogle) {
    auto needs = std::make_shared<test::FakeTodoNeeds>();
    auto config = settings_for("http://127.0.0.1:1/", false);
    config.todosToGoogleTasks = true;
    settings::store_config(config);
    history::Zib zib;
    zib.id = "z1";
    zib.date = kNow;
    zib.app = "Slack";
    zib.bundleID = "slack.exe";
    zib.style = "Chat";
    // Only the first sentence is a promise; the one about the weather must not become a second
    // to-do.
    zib.text = "I'll send the deck tomorrow. Nice weather.";
    run_todo_pass(needs, {zib});
    auto todos = load_todos();
    ASSERT_EQ(todos.size(), 1u);
    EXPECT_EQ(needs->changed, 2);  // the pass, then the hand-off to Google
    // The tasks setting alone is switched on, so there is one task request and no calendar event.
    EXPECT_EQ(google_calls(), (std::vector<std::string>{"task " + todos[0].title}));
    // The id Google gave the task is saved on the to-do, which links the two from then on.
    EXPECT_EQ(todos[0].googleTask, "task-1");
    EXPECT_TRUE(needs->notices.empty());

    // The same zib again adds nothing and announces nothing.
    run_todo_pass(needs, {zib});
    EXPECT_EQ(needs->changed, 2);
    EXPECT_EQ(load_todos().size(), 1u);
}

}  // namespace
}  // namespace tovik::todos
