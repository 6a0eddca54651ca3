/*
 * Runs commands through the command layer inside the test process and checks their replies
 * together with what they leave in files, settings, the log and the fakes. The fixture turns the
 * callback of handle_invoke into a blocking call, with one helper for calls that must succeed and
 * one for those that must fail. Tests that care about the answering thread, the number of answers
 * or an unhandled name pass their own callback instead. The clock, the updater settings and the
 * HTTP certificate file are process-wide, so tests that replace them further down put them back at
 * their end.
 */
#include "app/commands.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/changelog.h"
#include "settings/config.h"
#include "settings/store.h"
#include "core/mono_clock.h"
#include "support/app_support.h"
#include "support/test_support.h"
#include "history/history.h"
#include "updater/check.h"
#include "updater/runtime.h"
#include "updater/state_files.h"
#include "updater/update_fixtures.h"

namespace tovik::app {
namespace {

using core::Json;
using core::OrderedJson;

class CommandsTest : public test::DataDirTest {
protected:
    // An update check finds no feed address and fails at once, without the network.
    void SetUp() override {
        DataDirTest::SetUp();
        // The settings are process-wide, so they are set again before each test of this fixture;
        // the empty list is what leaves the check without a feed.
        updater::set_updater_settings({{}, "", "passive"});
    }

    // Runs one call and waits for its answer (async commands answer from a worker).
    InvokeReply invoke(std::string name, Json args = Json::object()) {
        // The promise is shared between this frame and the callback, because a promise cannot be
        // copied and the answer may come from another thread.
        auto promise = std::make_shared<std::promise<InvokeReply>>();
        auto answer = promise->get_future();
        InvokeCall call{std::move(name), std::move(args), "main",
                        [promise](InvokeReply reply) { promise->set_value(std::move(reply)); }};
        // Pass only names the layer handles. An unhandled call is not answered, and since this
        // frame still holds the promise, get() below would wait without end.
        EXPECT_TRUE(handle_invoke(app_, std::move(call)));
        return answer.get();
    }

    // The rejection text of a call; fails the test when the call succeeded.
    std::string rejection(std::string name, Json args = Json::object()) {
        // The reply is checked in two steps, not ok and then a JSON text, because a rejection is
        // the bare message as a string and not an object.
        auto reply = invoke(std::move(name), std::move(args));
        EXPECT_FALSE(reply.ok) << reply.json;
        auto value = Json::parse(reply.json);
        EXPECT_TRUE(value.is_string()) << reply.json;
        // A reply of another kind is handed back as raw JSON, so the caller's comparison still
        // fails with something readable.
        return value.is_string() ? value.get<std::string>() : reply.json;
    }

    Json result(std::string name, Json args = Json::object()) {
        // The name is copied, not moved, because the failure message below still needs it. A
        // failed call does not stop the test here: its rejection text is returned as the value.
        auto reply = invoke(name, std::move(args));
        EXPECT_TRUE(reply.ok) << name << ": " << reply.json;
        return Json::parse(reply.json);
    }

    std::filesystem::path config_path() const { return data() / "config.json"; }

    // Declared before app_, which is initialised from it; members are built in the order they are
    // declared. The fakes are reached through it as well.
    test::TestApp made_ = test::make_test_app();
    AppHandle app_ = made_.app;
};

// --- names -------------------------------------------------------------------------------------------

TEST_F(CommandsTest, UnknownNamesAreNotHandledAndNotAnswered) {
    // Near misses of real names: other case, spaces at either end, one letter short or long, a
    // line feed, a hyphen for an underscore. The match must be exact, with no trimming or folding.
    const std::string names[] = {"Status",  "STATUS",      "status ",   " status",
                                 "",        "statu",       "statuss",   std::string(200, 'a'),
                                 "history", "changelog\n", "open-link", "get_models"};
    for (const auto& name : names) {
        bool answered = false;
        InvokeCall call{name, Json::object(), "main", [&](InvokeReply) { answered = true; }};
        // False leaves the call to someone else, so the callback must stay untouched; an answer
        // here as well could make two answers to one call.
        EXPECT_FALSE(handle_invoke(app_, std::move(call))) << name;
        EXPECT_FALSE(answered) << name;
    }
}

TEST_F(CommandsTest, EveryCommandIsHandledAndAnsweredOnce) {
    // A new command belongs in this list and in the count below it.
    const std::string names[] = {"status",
                                 "save_config",
                                 "update_config",
                                 "export_settings",
                                 "reset_everything",
                                 "show_data_folder",
                                 "setup_log",
                                 "open_link",
                                 "open_settings",
                                 "set_open_at_login",
                                 "changelog",
                                 "get_model",
                                 "mic_check_start",
                                 "mic_check_stop",
                                 "notice_layout",
                                 "notice_press",
                                 "notice_done",
                                 "history_all",
                                 "history_delete",
                                 "history_restore",
                                 "history_clear",
                                 "tailor_suggest",
                                 "todos_list",
                                 "todo_done",
                                 "todo_dismiss",
                                 "todo_send",
                                 "moments",
                                 "moments_look",
                                 "moment_draft",
                                 "moment_update",
                                 "summarize_day",
                                 "account_status",
                                 "account_send_code",
                                 "account_verify",
                                 "account_sign_in",
                                 "account_cancel",
                                 "account_sign_out",
                                 "account_delete",
                                 "google_status",
                                 "google_connect",
                                 "google_disconnect",
                                 "update_status",
                                 "check_updates",
                                 "install_update",
                                 "accessibility_status",
                                 "turn_on_accessibility"};
    // Catches a name dropped from the list by mistake, which the loop alone would not notice.
    ASSERT_EQ(std::size(names), 46u);
    for (const auto& name : names) {
        auto answers = std::make_shared<std::atomic<int>>(0);
        auto promise = std::make_shared<std::promise<void>>();
        auto done = promise->get_future();
        // No arguments are given, so commands that need some answer with a rejection. That is
        // enough here: what counts is one answer per call, whatever it says.
        InvokeCall call{name, Json::object(), "main", [answers, promise](InvokeReply) {
                            // Only the first answer completes the promise. A second set_value
                            // would throw inside the command layer, whereas the counter lets the
                            // test report it by name.
                            if (answers->fetch_add(1) == 0) promise->set_value();
                        }};
        EXPECT_TRUE(handle_invoke(app_, std::move(call))) << name;
        done.get();
        EXPECT_EQ(answers->load(), 1) << name;
    }
    // check_updates and install_update leave a check running on a worker: it ends (and stays ended for
    // 200 ms) before the test does, so none of it runs while the process winds down.
    for (int quiet = 0, i = 0; quiet < 20 && i < 1000; ++i) {
        // One sighting of a running check sets the count back to zero, so the 20 quiet turns must
        // follow each other. The other limit, 1000 turns of 10 ms, ends the wait after about 10
        // seconds if a check hangs.
        quiet = updater::checking_flag().load() ? 0 : quiet + 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Commands whose time grows with the stores never hold the caller's thread (the GTK thread): they
// answer from the one "tasks" thread, in the order they were called; short ones answer within the call.
TEST_F(CommandsTest, StoreCommandsRunOnTheTasksThreadInOrder) {
    // Slow and short commands share one table. update_config and save_config are called without
    // their argument, so their rejections too must come from the tasks thread, not from the
    // caller.
    const struct {
        const char* name;
        const char* thread;  // nullptr: the caller's own
    } cases[] = {
        {"status", "tasks"},         {"update_config", "tasks"}, {"save_config", "tasks"}, {"history_all", "tasks"},
        {"history_clear", "tasks"},  {"todos_list", "tasks"},    {"moments", "tasks"},     {"export_settings", "tasks"},
        {"account_status", "tasks"}, {"changelog", nullptr},     {"setup_log", nullptr},   {"notice_done", nullptr},
    };
    std::mutex mutex;
    std::vector<std::string> order;
    // One future per case, in table order, so that all calls are made before the first answer is
    // waited for. Waiting in between would put them in order by itself and prove nothing.
    std::vector<std::future<std::string>> threads;
    for (const auto& c : cases) {
        auto promise = std::make_shared<std::promise<std::string>>();
        threads.push_back(promise->get_future());
        // The name is copied into the callback because the callback may run after this turn of the
        // loop. The mutex and the list are captured by reference and stay alive, since the futures
        // are all read before the test ends.
        InvokeCall call{c.name, Json::object(), "main", [&, promise, name = std::string(c.name)](InvokeReply) {
                            // Linux thread names take at most 16 bytes with the closing zero, so
                            // 32 is ample.
                            char thread[32] = {};
                            pthread_getname_np(pthread_self(), thread, sizeof thread);
                            {
                                // Answers come from two threads, the caller's and the tasks
                                // thread, so the list needs the lock.
                                std::lock_guard lock(mutex);
                                order.push_back(name);
                            }
                            // Set after the name has been noted: once all futures are read, the
                            // list is complete and can be walked without the lock.
                            promise->set_value(thread);
                        }};
        EXPECT_TRUE(handle_invoke(app_, std::move(call)));
    }
    // The caller's name is read rather than written down, since it depends on how the test program
    // is started.
    char own[32] = {};
    pthread_getname_np(pthread_self(), own, sizeof own);
    std::vector<std::string> tasks_order;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(threads[i].get(), cases[i].thread ? cases[i].thread : own) << cases[i].name;
        if (cases[i].thread) tasks_order.push_back(cases[i].name);
    }
    std::vector<std::string> seen;
    // Short commands answer at once, at a place among the others that depends on timing, so they
    // are left out. The nine names that remain must stand in the order of the calls.
    for (const auto& name : order)
        if (std::find(tasks_order.begin(), tasks_order.end(), name) != tasks_order.end()) seen.push_back(name);
    EXPECT_EQ(seen, tasks_order);
}

TEST_F(CommandsTest, RejectionTexts) {
    // These texts are spelled out in full because the argument table below builds its expected
    // texts with the same functions; a change in wording would pass there and fail here.
    EXPECT_EQ(command_not_found("Status"), "Command Status not found");
    EXPECT_EQ(missing_argument("open_link", "url"),
              "invalid args `url` for command `open_link`: command open_link missing required key url");
    EXPECT_EQ(invalid_argument("notice_done", "id", "invalid value: integer `-1`, expected u64"),
              "invalid args `id` for command `notice_done`: invalid value: integer `-1`, expected u64");
}

// --- argument kinds ----------------------------------------------------------------------------------

struct ArgCase {
    const char* command;
    const char* args;    // JSON text of the arguments
    const char* key;     // the key the rejection names; nullptr when the arguments are accepted
    const char* reason;  // the reader's message, or nullptr for the missing-key text
};

// Each row names the first argument that fails, and arguments are read in the command's own order:
// {"button":-1} is refused for the missing id, not for the bad button. Arguments that are no
// object at all count as a missing key. A whole number must be written as one, so 2.0 is refused,
// while 18446744073709551615, the largest 64-bit value, passes. Unknown keys are ignored, also
// inside a Rect.
const ArgCase kArgCases[] = {
    // text
    {"open_link", "{}", "url", nullptr},
    {"open_link", "null", "url", nullptr},
    {"open_link", "[\"https://a\"]", "url", nullptr},
    {"open_link", "\"url\"", "url", nullptr},
    {"open_link", R"({"url":null})", "url", "invalid type: null, expected a string"},
    {"open_link", R"({"url":5})", "url", "invalid type: integer `5`, expected a string"},
    {"open_link", R"({"url":["a"]})", "url", "invalid type: sequence, expected a string"},
    {"open_link", R"({"URL":"https://a"})", "url", nullptr},
    {"open_link", R"({"url":"https://a","extra":{"deep":[1,2]}})", nullptr, nullptr},
    // whole number
    {"notice_done", "{}", "id", nullptr},
    {"notice_done", R"({"id":null})", "id", "invalid type: null, expected u64"},
    {"notice_done", R"({"id":-1})", "id", "invalid value: integer `-1`, expected u64"},
    {"notice_done", R"({"id":1.5})", "id", "invalid type: floating point `1.5`, expected u64"},
    {"notice_done", R"({"id":2.0})", "id", "invalid type: floating point `2.0`, expected u64"},
    {"notice_done", R"({"id":"1"})", "id", "invalid type: string \"1\", expected u64"},
    {"notice_done", R"({"id":true})", "id", "invalid type: boolean `true`, expected u64"},
    {"notice_done", R"({"id":0})", nullptr, nullptr},
    {"notice_done", R"({"id":18446744073709551615})", nullptr, nullptr},
    // switch
    {"set_open_at_login", "{}", "on", nullptr},
    {"set_open_at_login", R"({"on":null})", "on", "invalid type: null, expected a boolean"},
    {"set_open_at_login", R"({"on":1})", "on", "invalid type: integer `1`, expected a boolean"},
    {"set_open_at_login", R"({"on":"true"})", "on", "invalid type: string \"true\", expected a boolean"},
    {"set_open_at_login", R"({"on":false})", nullptr, nullptr},
    // optional whole number: null and missing are the same
    {"notice_press", R"({"id":1,"button":0})", nullptr, nullptr},
    {"notice_press", R"({"id":1,"button":0,"choice":null})", nullptr, nullptr},
    {"notice_press", R"({"id":1,"button":0,"choice":2})", nullptr, nullptr},
    {"notice_press", R"({"id":1,"button":0,"choice":-2})", "choice", "invalid value: integer `-2`, expected u64"},
    {"notice_press", R"({"id":1,"button":0,"choice":"2"})", "choice", "invalid type: string \"2\", expected u64"},
    {"notice_press", R"({"id":1})", "button", nullptr},
    {"notice_press", R"({"button":-1})", "id", nullptr},
    // optional text and optional switch
    {"moment_update", R"({"id":"m","posted":true})", nullptr, nullptr},
    {"moment_update", R"({"id":"m","angle":null,"platform":null,"draft":null,"posted":null,"dismissed":null})", nullptr,
     nullptr},
    {"moment_update", R"({"id":"m","angle":5})", "angle", "invalid type: integer `5`, expected a string"},
    {"moment_update", R"({"id":"m","posted":"yes"})", "posted", "invalid type: string \"yes\", expected a boolean"},
    {"moment_update", R"({"id":"m","dismissed":0})", "dismissed", "invalid type: integer `0`, expected a boolean"},
    {"moment_update", R"({"posted":true})", "id", nullptr},
    // list of texts
    {"history_delete", "{}", "ids", nullptr},
    {"history_delete", R"({"ids":null})", "ids", "invalid type: null, expected a sequence"},
    {"history_delete", R"({"ids":"a"})", "ids", "invalid type: string \"a\", expected a sequence"},
    {"history_delete", R"({"ids":["a",5]})", "ids", "invalid type: integer `5`, expected a string"},
    {"history_delete", R"({"ids":{"a":"b"}})", "ids", "invalid type: map, expected a sequence"},
    {"history_delete", R"({"ids":[]})", nullptr, nullptr},
    // Rect and list of Rect, read after the whole number in table order
    {"notice_layout", R"({"id":1,"card":{"x":0,"y":0,"w":330,"h":80.5},"buttons":[]})", nullptr, nullptr},
    {"notice_layout", R"({"id":1,"card":{"x":0,"y":0,"w":1,"h":2,"z":3},"buttons":[{"x":1,"y":2,"w":3,"h":4}]})",
     nullptr, nullptr},
    {"notice_layout", R"({"card":5,"buttons":5})", "id", nullptr},
    {"notice_layout", R"({"id":1,"buttons":[]})", "card", nullptr},
    {"notice_layout", R"({"id":1,"card":null,"buttons":[]})", "card", "invalid type: null, expected struct Rect"},
    {"notice_layout", R"({"id":1,"card":{"x":0,"y":0,"w":1},"buttons":[]})", "card", "missing field `h`"},
    {"notice_layout", R"({"id":1,"card":{"x":"0","y":0,"w":1,"h":1},"buttons":[]})", "card",
     "invalid type: string \"0\", expected f64"},
    {"notice_layout", R"({"id":1,"card":[0,0,1,1],"buttons":[]})", "card",
     "invalid type: sequence, expected struct Rect"},
    {"notice_layout", R"({"id":1,"card":{"x":0,"y":0,"w":1,"h":1}})", "buttons", nullptr},
    {"notice_layout", R"({"id":1,"card":{"x":0,"y":0,"w":1,"h":1},"buttons":[{"x":0,"y":0,"w":1,"h":null}]})",
     "buttons", "invalid type: null, expected f64"},
    {"notice_layout", R"({"id":1,"card":{"x":0,"y":0,"w":1,"h":1},"buttons":{}})", "buttons",
     "invalid type: map, expected a sequence"},
    // list of Zib
    {"history_restore", "{}", "zibs", nullptr},
    {"history_restore", R"({"zibs":null})", "zibs", "invalid type: null, expected a sequence"},
    {"history_restore", R"({"zibs":{}})", "zibs", "invalid type: map, expected a sequence"},
    {"history_restore", R"({"zibs":[]})", nullptr, nullptr},
    // Config
    {"save_config", "{}", "config", nullptr},
    // JSON value
    {"update_config", "{}", "patch", nullptr},
    {"update_config", "[]", "patch", nullptr},
    // optional Web, after the texts and lists in table order
    {"tailor_suggest", R"({"role":"","industry":"","names":[],"known":[],"avoid":[]})", nullptr, nullptr},
    {"tailor_suggest", R"({"role":"","industry":"","names":[],"known":[],"avoid":[],"web":null})", nullptr, nullptr},
    {"tailor_suggest",
     R"({"role":"","industry":"","names":[],"known":[],"avoid":[],"web":{"text":"t","sources":["Wikipedia"]}})",
     nullptr, nullptr},
    {"tailor_suggest", R"({"role":"","industry":"","names":[],"known":[],"avoid":[],"web":5})", "web",
     "invalid type: integer `5`, expected struct Web"},
    {"tailor_suggest", R"({"role":"","industry":"","names":[],"known":[],"avoid":[],"web":{"text":"t"}})", "web",
     "missing field `sources`"},
    {"tailor_suggest", R"({"role":"","industry":"","names":[],"known":[],"avoid":[],"web":{"text":1,"sources":[]}})",
     "web", "invalid type: integer `1`, expected a string"},
    {"tailor_suggest", R"({"role":"","industry":"","names":[],"known":[],"web":5})", "avoid", nullptr},
    {"tailor_suggest", R"({"role":1})", "role", "invalid type: integer `1`, expected a string"},
};

TEST_F(CommandsTest, ArgumentKinds) {
    for (const auto& c : kArgCases) {
        // Names the row in each failure below, since the checks themselves show just the reply.
        SCOPED_TRACE(std::string(c.command) + " " + c.args);
        auto reply = invoke(c.command, Json::parse(c.args));
        // Rows without a key run the real work, which may still fail for reasons of its own.
        if (!c.key) {
            // Accepted: whatever the work answers, it is not an argument rejection.
            EXPECT_EQ(reply.json.find("invalid args"), std::string::npos) << reply.json;
            continue;
        }
        // Asserted, because the reply of a call that succeeded need not be a text, and reading it
        // as one would throw.
        ASSERT_FALSE(reply.ok);
        // A row without a reason expects the missing-key text; otherwise the reader's message is
        // put into the invalid-argument frame.
        std::string expected =
            c.reason ? invalid_argument(c.command, c.key, c.reason) : missing_argument(c.command, c.key);
        EXPECT_EQ(Json::parse(reply.json).get<std::string>(), expected);
    }
}

TEST_F(CommandsTest, OpenLinkRefusesWhatIsNoWebLink) {
    // The argument is a proper text, so it passes the argument check; the refusal comes from the
    // command's own work and has no "invalid args" in front. Plain http is not accepted.
    EXPECT_EQ(rejection("open_link", {{"url", "http://example.com"}}), "Not a web link");
}

TEST_F(CommandsTest, NoticeCommandsReachTheNoticeWindowAndAnswerNull) {
    using namespace std::chrono_literals;
    // The clock stands still until the test moves it. The hook holds its own share of the value,
    // and the value is atomic because other threads may ask for the time.
    auto now = std::make_shared<std::atomic<core::MonoTime>>(core::MonoTime{} + 1000s);
    core::set_mono_clock_for_tests([now] { return now->load(); });
    surface::Monitor monitor;
    monitor.width = monitor.work_width = 1920;
    monitor.height = monitor.work_height = 1080;
    // Given to the fake before the notice is shown, so there is a screen to place it on.
    made_.side->primary = monitor;
    std::vector<std::string> ran;
    NoticeRequest request;
    request.title = "Title";
    request.waits = true;
    request.placement = NoticePlacement::Top;
    // The last member is what a press on this button runs; it notes the press in a list that the
    // test reads afterwards.
    request.buttons.push_back({"Open", {}, std::nullopt, std::nullopt, [&ran] { ran.push_back("open"); }});
    app_->show_notice(std::move(request), std::nullopt);

    const Json rect = {{"x", 18}, {"y", 18}, {"w", 360.5}, {"h", 80}};
    // A layout for another id is answered with null like a good one, but must not touch the
    // window.
    EXPECT_EQ(result("notice_layout", {{"id", 9}, {"card", rect}, {"buttons", Json::array({rect})}}), Json(nullptr));
    EXPECT_TRUE(made_.side->calls.empty());  // not the notice on screen
    EXPECT_EQ(result("notice_layout", {{"id", 1}, {"card", rect}, {"buttons", Json::array({rect})}}), Json(nullptr));
    // The notice came with show_notice, yet the window appears only now, once the layout for its
    // own id has arrived.
    EXPECT_NE(std::ranges::find(made_.side->calls, "show notice"), made_.side->calls.end());
    *now = now->load() + 400ms;
    // The clock went on by 400 ms before this press. The button's action has run by the time the
    // answer is there, so its list can be checked without waiting.
    EXPECT_EQ(result("notice_press", {{"id", 1}, {"button", 0}, {"choice", nullptr}}), Json(nullptr));
    EXPECT_EQ(ran, std::vector<std::string>{"open"});
    EXPECT_EQ(result("notice_done", {{"id", 1}}), Json(nullptr));
    // The hook would otherwise outlive this test and hold the clock still for those after it.
    core::set_mono_clock_for_tests(nullptr);
}

TEST_F(CommandsTest, OpenSettingsOpensThePageAndAnswersNull) {
    EXPECT_EQ(result("open_settings", {{"page", "startupapps"}}), Json(nullptr));
    // The page name is translated on the way: Microphone reaches the launcher as sound, while
    // startupapps goes through as it is.
    EXPECT_EQ(result("open_settings", {{"page", "Microphone"}}), Json(nullptr));
    // A page that cannot be opened is not a rejection: the command still answers null and the
    // reason goes to the log.
    fakes_.launcher->fail_with = "there are no sound settings on this desktop";
    EXPECT_EQ(result("open_settings", {{"page", "sound"}}), Json(nullptr));
    // The failed attempt is in the list too, so the fake notes a call before it fails it.
    EXPECT_EQ(fakes_.launcher->calls(),
              (std::vector<std::string>{"open_settings_page startupapps", "open_settings_page sound",
                                        "open_settings_page sound"}));
    EXPECT_NE(
        read(data() / "tovik.log").find("settings: couldn't open sound (there are no sound settings on this desktop)"),
        std::string::npos);
}

TEST_F(CommandsTest, AsyncCommandsRejectBadArgumentsToo) {
    // These commands do longer work, but a bad argument must give the same texts as elsewhere.
    // Here the email is present, so the missing code is what gets named.
    EXPECT_EQ(rejection("account_verify", {{"email", "a@b.c"}}), missing_argument("account_verify", "code"));
    EXPECT_EQ(rejection("todo_send", {{"id", 5}}),
              invalid_argument("todo_send", "id", "invalid type: integer `5`, expected a string"));
}

TEST_F(CommandsTest, ZibListRejectsABrokenRecord) {
    // One record without its other fields refuses the whole list. Just the front of the text is
    // compared, because the rest comes from the record's reader.
    auto text = rejection("history_restore", Json::parse(R"({"zibs":[{"id":"a"}]})"));
    EXPECT_TRUE(text.starts_with("invalid args `zibs` for command `history_restore`: ")) << text;
    // The list is read in full before anything is stored, so a refusal leaves no history file
    // behind.
    EXPECT_FALSE(std::filesystem::exists(data() / "history.jsonl"));
}

// --- settings commands ---------------------------------------------------------------------------------

TEST_F(CommandsTest, StatusKeysInOrder) {
    auto reply = invoke("status");
    ASSERT_TRUE(reply.ok) << reply.json;
    // Read as OrderedJson, which keeps the keys as they came; result() would hand back a Json,
    // whose keys are sorted.
    auto status = OrderedJson::parse(reply.json);
    std::vector<std::string> keys;
    for (const auto& [key, value] : status.items()) keys.push_back(key);
    const std::vector<std::string> expected = {"model",           "downloadSize", "config",     "mics",
                                               "recent",          "isWindows",    "words",      "betas",
                                               "startup",         "localModel",   "micBlocked", "cleanupNotAnswering",
                                               "credentialStore", "desktop"};
    EXPECT_EQ(keys, expected);
    // Replies are compact JSON on one line, unlike the indented files on disk.
    EXPECT_EQ(reply.json.find('\n'), std::string::npos);
}

TEST_F(CommandsTest, UpdateConfigTakesAPatch) {
    // The patch holds one key, but the answer is the whole record after the merge, so its size
    // must match the number of fields.
    auto config = result("update_config", {{"patch", {{"hotkey", "rightCtrl"}}}});
    EXPECT_EQ(config["hotkey"], "rightCtrl");
    EXPECT_EQ(config.size(), settings::kConfigFieldCount);
    EXPECT_EQ(settings::current_config().hotkey, "rightCtrl");
    // The same value must show up in three places: the reply, the settings in memory and the file.
    EXPECT_NE(read(config_path()).find("\"hotkey\": \"rightCtrl\""), std::string::npos);
}

TEST_F(CommandsTest, UpdateConfigReplacesMapsWhole) {
    result("update_config", {{"patch", {{"links", {{"x", "1"}, {"y", "2"}}}}}});
    // The second patch gives links again without x and y. They must be gone, since the merge goes
    // one level deep: the new map takes the place of the old one and leaves a single entry.
    auto config = result("update_config", {{"patch", {{"links", {{"a", "b"}}}}}});
    EXPECT_EQ(config["links"], Json({{"a", "b"}}));
    EXPECT_EQ(settings::current_config().links.size(), 1u);
}

TEST_F(CommandsTest, UpdateConfigRefusedPatchReturnsUnchangedSettings) {
    // Sets a known name first, so that a fall back to the defaults would be noticed as well as a
    // wrong merge.
    auto before = result("update_config", {{"patch", {{"userName", "Ana"}}}});
    // The last patch mixes a good name with a bad switch. It is refused as a whole, so Bo must not
    // arrive in the settings.
    const char* refused[] = {R"({"useLLM":"yes"})", R"({"mic":null})", R"({"llmTimeout":"30"})",
                             R"({"vocabulary":["a",1]})", R"({"userName":"Bo","useLLM":1})"};
    for (const char* patch : refused) {
        SCOPED_TRACE(patch);
        // Removing the file first makes its mere presence tell whether this patch led to a save.
        std::filesystem::remove(config_path());
        // A refused patch is not a rejected call: the command succeeds and answers with the
        // settings as they stand.
        auto config = result("update_config", {{"patch", Json::parse(patch)}});
        EXPECT_EQ(config, before);
        EXPECT_FALSE(std::filesystem::exists(config_path()));  // nothing saved
    }
    EXPECT_EQ(settings::current_config().userName, "Ana");
}

TEST_F(CommandsTest, UpdateConfigUnmergeablePatchSavesTheSameSettings) {
    auto before = result("update_config", {{"patch", {{"userName", "Ana"}}}});
    // Unlike a value of the wrong kind, an unknown key or a patch that is no object simply adds
    // nothing. The merge succeeds, so the unchanged settings are written out again.
    const char* patches[] = {R"({"notAKey":1})", "[]", "null", "\"hotkey\"", "7"};
    for (const char* patch : patches) {
        SCOPED_TRACE(patch);
        std::filesystem::remove(config_path());
        EXPECT_EQ(result("update_config", {{"patch", Json::parse(patch)}}), before);
        EXPECT_TRUE(std::filesystem::exists(config_path()));
    }
}

TEST_F(CommandsTest, SaveConfigReplacesTheRecordWhole) {
    result("update_config", {{"patch", {{"openAtLogin", false}, {"userName", "Ana"}}}});
    // Here an empty object is a complete record in which each field takes its default. That is the
    // difference from update_config, where missing keys keep their values.
    EXPECT_EQ(result("save_config", {{"config", Json::object()}}), Json(nullptr));
    EXPECT_EQ(settings::current_config(), settings::default_config());
    // openAtLogin is on by default, so the false stored above would show if the old record shone
    // through.
    EXPECT_TRUE(settings::current_config().openAtLogin);
    EXPECT_TRUE(std::filesystem::exists(config_path()));
}

TEST_F(CommandsTest, SaveConfigArrayForm) {
    // A list is read by position: its three values fill the first three fields and the others take
    // their defaults, as useLLM shows. Three plain texts in braces become a JSON array, not an
    // object.
    EXPECT_EQ(result("save_config", {{"config", {"https://u", "m", "k"}}}), Json(nullptr));
    auto config = settings::current_config();
    EXPECT_EQ(config.velmoURL, "https://u");
    EXPECT_EQ(config.velmoModel, "m");
    EXPECT_EQ(config.velmoAPIKey, "k");
    EXPECT_TRUE(config.useLLM);
}

TEST_F(CommandsTest, SaveConfigRejectsWhatIsNotAConfig) {
    // A saved name and a removed file make both kinds of damage visible: changed settings and an
    // unwanted save.
    result("update_config", {{"patch", {{"userName", "Ana"}}}});
    std::filesystem::remove(config_path());

    auto null_text = rejection("save_config", {{"config", nullptr}});
    EXPECT_TRUE(null_text.starts_with("invalid args `config` for command `save_config`: ")) << null_text;
    EXPECT_NE(null_text.find("struct Config"), std::string::npos) << null_text;

    Json forty = Json::array();
    auto full = settings::config_to_json_value(settings::default_config());
    // Values are fetched by name but appended in field order, which is the order the list form is
    // read in.
    for (const auto& field : settings::config_fields()) forty.push_back(full[std::string(field.name)]);
    // One value too many: 39 fields and this one make 40. The list is otherwise valid, so its
    // length is the sole reason for the refusal. Adding a field to the settings changes the number
    // asserted below.
    forty.push_back(true);
    ASSERT_EQ(forty.size(), 40u);
    auto long_text = rejection("save_config", {{"config", forty}});
    EXPECT_TRUE(long_text.starts_with("invalid args `config` for command `save_config`: ")) << long_text;

    // A known key with a text where a switch belongs. In update_config this leaves the settings
    // alone and succeeds; here it rejects the call.
    auto wrong_text = rejection("save_config", {{"config", {{"useLLM", "yes"}}}});
    EXPECT_TRUE(wrong_text.starts_with("invalid args `config` for command `save_config`: ")) << wrong_text;

    // Checked once after all three refusals, since none of them may save or change anything.
    EXPECT_FALSE(std::filesystem::exists(config_path()));
    EXPECT_EQ(settings::current_config().userName, "Ana");
}

TEST_F(CommandsTest, ResetEverythingKeepsOpenAtLogin) {
    // All three values differ from what a reset gives, so each check below can tell kept from
    // reset.
    result("update_config", {{"patch", {{"openAtLogin", false}, {"onboarded", true}, {"userName", "Ana"}}}});
    // The line cannot be read as a record, and the reset must clear the file all the same.
    write(data() / "history.jsonl", "not a record\n");
    EXPECT_EQ(result("reset_everything"), Json(nullptr));
    auto config = settings::current_config();
    EXPECT_FALSE(config.openAtLogin);
    EXPECT_FALSE(config.onboarded);
    EXPECT_EQ(config.userName, "");
    // The history file is emptied, not deleted. Its presence is asserted first because file_size
    // throws for a missing file.
    ASSERT_TRUE(std::filesystem::exists(data() / "history.jsonl"));
    EXPECT_EQ(std::filesystem::file_size(data() / "history.jsonl"), 0u);
}

TEST_F(CommandsTest, ExportSettingsBlanksTheKey) {
    auto downloads = dir_.path() / "Downloads";
    std::filesystem::create_directories(downloads);
    fakes_.folders->downloads_path = downloads;
    result("update_config", {{"patch", {{"velmoAPIKey", "secret-key"}}}});

    auto path = result("export_settings");
    ASSERT_TRUE(path.is_string());
    EXPECT_EQ(std::filesystem::path(path.get<std::string>()), downloads / "Tovik settings.json");
    auto exported = read(downloads / "Tovik settings.json");
    // The key stays in the export with an empty value, so the exported record keeps its shape.
    EXPECT_NE(exported.find("\"velmoAPIKey\": \"\""), std::string::npos) << exported;
    EXPECT_EQ(exported.find("secret-key"), std::string::npos);
    EXPECT_EQ(read(config_path()).find("secret-key"), std::string::npos);  // kept in the credential store
    // The blanking must happen on a copy: the settings in use still have the key after the export.
    EXPECT_EQ(settings::current_config().velmoAPIKey, "secret-key");

    // A second export goes to the same path, with no number added to the name.
    EXPECT_EQ(result("export_settings"), path);
}

TEST_F(CommandsTest, ExportSettingsWithoutDownloadsGoesToTheDataFolder) {
    // No known downloads folder is a normal case, not an error: the file goes to the data folder
    // under the same name.
    fakes_.folders->downloads_path.reset();
    auto path = result("export_settings");
    ASSERT_TRUE(path.is_string());
    EXPECT_EQ(std::filesystem::path(path.get<std::string>()), data() / "Tovik settings.json");
    EXPECT_TRUE(std::filesystem::exists(data() / "Tovik settings.json"));
}

TEST_F(CommandsTest, ExportSettingsFailureRejects) {
    auto downloads = dir_.path() / "Downloads";
    // A folder under the file's name makes the write fail without depending on permissions, which
    // would not stop a test run as root.
    std::filesystem::create_directories(downloads / "Tovik settings.json");  // a folder where the file goes
    fakes_.folders->downloads_path = downloads;
    auto text = rejection("export_settings");
    EXPECT_FALSE(text.empty());
    // The failure must be told as one of the work, not of the arguments.
    EXPECT_EQ(text.find("invalid args"), std::string::npos);
}

TEST_F(CommandsTest, ShowDataFolderOpensIt) {
    EXPECT_EQ(result("show_data_folder"), Json(nullptr));
    auto calls = fakes_.launcher->calls();
    // Asserted before the first entry is read, and it also shows that the folder was opened just
    // once.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], "open_folder " + data().string());
}

TEST_F(CommandsTest, SetupLogCutsAt200Characters) {
    std::string line;
    // The mixed line tells characters from bytes: 150 two-byte letters and 150 plain ones are 300
    // characters in 450 bytes.
    for (int i = 0; i < 150; ++i) line += "é";  // two bytes each
    for (int i = 0; i < 150; ++i) line += "x";
    EXPECT_EQ(result("setup_log", {{"line", line}}), Json(nullptr));
    std::string kept;
    for (int i = 0; i < 150; ++i) kept += "é";
    // 200 characters are the 150 accented letters and 50 of the x, 350 bytes in all. Cutting at
    // 200 bytes would have kept 100 accented letters and no x.
    kept += std::string(50, 'x');
    auto log = read(data() / "tovik.log");
    // The line feed after the kept part proves that nothing of the remaining 100 letters follows.
    EXPECT_NE(log.find("setup: " + kept + "\n"), std::string::npos) << log;
}

// --- changelog -----------------------------------------------------------------------------------------

TEST_F(CommandsTest, ChangelogIsTheEmbeddedTextWithCrlf) {
    auto text = result("changelog");
    ASSERT_TRUE(text.is_string());
    auto changelog = text.get<std::string>();
    EXPECT_EQ(changelog, builtin_changelog());
    EXPECT_TRUE(changelog.starts_with("# Changelog\r\n")) << changelog.substr(0, 40);
    // The heading for the version being built must exist, so raising the version without a
    // changelog entry fails here. The two escaped bytes are a middle dot in UTF-8.
    EXPECT_NE(changelog.find("\r\n## " TOVIK_VERSION " \xC2\xB7 "), std::string::npos);
    for (std::size_t i = 0; i < changelog.size(); ++i) {
        if (changelog[i] == '\n') {
            // The first byte has none before it, so i > 0 is tested before looking back. The test
            // stops at the first bare line feed instead of reporting one per line.
            ASSERT_TRUE(i > 0 && changelog[i - 1] == '\r') << "bare line feed at " << i;
        }
    }
}

// --- history commands ----------------------------------------------------------------------------------

history::Zib make_zib(std::string id, std::string text, std::optional<double> seconds) {
    history::Zib zib;
    zib.id = std::move(id);
    zib.date = "2026-03-05T16:00:07Z";
    zib.app = "notepad.exe";
    zib.bundleID = "notepad.exe";
    zib.style = "General";
    // raw takes its copy before the next line moves text away; swapped, it would copy from a
    // moved-from string.
    zib.raw = text;
    zib.text = std::move(text);
    zib.mic = "Default";
    zib.tidiedBy = "Basic cleanup";
    zib.seconds = seconds;
    return zib;
}

// Each record goes through its compact text and back into Json, the type the replies are parsed
// into, so both sides compare by value whatever their key order.
Json zibs_json(const std::vector<history::Zib>& zibs) {
    Json out = Json::array();
    for (const auto& zib : zibs) out.push_back(Json::parse(core::json_compact(history::zib_to_json(zib))));
    return out;
}

TEST_F(CommandsTest, HistoryRoundTrip) {
    EXPECT_EQ(result("history_all"), Json::array());
    // The texts hold quotes and a line break, which must survive being stored as one line each,
    // and the second record has no seconds.
    std::vector<history::Zib> zibs = {make_zib("a", "first \"one\"\nline", 1.5), make_zib("b", "zweite", std::nullopt),
                                      make_zib("c", "third", 3.0)};
    EXPECT_EQ(result("history_restore", {{"zibs", zibs_json(zibs)}}), Json(nullptr));

    auto all = invoke("history_all");
    ASSERT_TRUE(all.ok);
    EXPECT_EQ(Json::parse(all.json), zibs_json(zibs));
    // The reply starts with [ and {, so the first record's id key stands at position 2. This needs
    // the raw text, since parsing to Json would lose the order.
    EXPECT_EQ(all.json.find("\"id\":\"a\",\"date\""), 2u) << all.json;  // records keep their key order

    // The answer is the list of records taken out, in the form history_restore accepts. The
    // unknown id is passed over without an error.
    auto removed = result("history_delete", {{"ids", {"b", "nope"}}});
    EXPECT_EQ(removed, zibs_json({zibs[1]}));
    // The two records left keep their order.
    EXPECT_EQ(result("history_all"), zibs_json({zibs[0], zibs[2]}));

    EXPECT_EQ(result("history_clear"), Json(nullptr));
    EXPECT_EQ(result("history_all"), Json::array());
}

TEST_F(CommandsTest, SettingsWritesThatFailAnswerWhy) {
    // A folder can be neither read nor replaced as a settings file, so each of the three commands
    // must fail when it saves.
    std::filesystem::create_directories(config_path());  // a folder where the file goes
    // The arguments are valid throughout, and save_config gets a full default record, so the
    // rejections can come only from the save.
    const std::pair<const char*, Json> calls[] = {
        {"update_config", Json{{"patch", Json{{"userName", "Ada"}}}}},
        {"save_config", Json{{"config", Json::parse(settings::write_config_compact(settings::default_config()))}}},
        {"reset_everything", Json::object()},
    };
    for (const auto& [name, args] : calls)
        EXPECT_TRUE(rejection(name, args).starts_with("Couldn't save the settings (it exists but can't be read: "))
            << name;
    // The failed saves must leave what stands in the way untouched.
    EXPECT_TRUE(std::filesystem::is_directory(config_path()));
    EXPECT_NE(read(data() / "tovik.log").find("settings: couldn't save config.json ("), std::string::npos);
}

TEST_F(CommandsTest, HistoryWritesThatFailAnswerWhy) {
    std::filesystem::create_directories(data() / "history.jsonl");  // a folder where the file goes
    const char* commands[] = {"history_clear", "history_delete", "history_restore"};
    for (const char* name : commands) {
        // Even restoring an empty list must fail: the command goes to the file although there is
        // nothing to add. The one-element list uses Json::array so that it is surely built as a
        // list.
        const Json args = std::string(name) == "history_delete"    ? Json{{"ids", Json::array({"a"})}}
                          : std::string(name) == "history_restore" ? Json{{"zibs", Json::array()}}
                                                                   : Json::object();
        EXPECT_TRUE(rejection(name, args).starts_with("Couldn't save the history (it exists but can't be read: "))
            << name;
    }
    EXPECT_TRUE(std::filesystem::is_directory(data() / "history.jsonl"));
}

TEST_F(CommandsTest, AccessibilitySwitch) {
    EXPECT_EQ(result("accessibility_status"), Json::parse(R"({"on":false})"));
    // The command answers null, so the new state has to be asked for again; the second status
    // shows that it took hold.
    EXPECT_TRUE(result("turn_on_accessibility").is_null());
    EXPECT_EQ(result("accessibility_status"), Json::parse(R"({"on":true})"));
    EXPECT_NE(read(data() / "tovik.log").find("accessibility: switched on for Firefox and Qt applications"),
              std::string::npos);
    // With no value in the fake the state is unknown, which is answered as null and not as false.
    fakes_.session->accessibility.reset();
    EXPECT_EQ(result("accessibility_status"), Json::parse(R"({"on":null})"));
    fakes_.session->accessibility_fails = "there is no session bus";
    // The session's own reason becomes the rejection text, with nothing added.
    EXPECT_EQ(rejection("turn_on_accessibility", Json::object()), "there is no session bus");
}

TEST_F(CommandsTest, UpdateCommands) {
    auto state = result("update_status");
    // The version is written out here, so it has to be changed together with the program's
    // version.
    EXPECT_EQ(state["version"], "0.2.1");
    EXPECT_TRUE(state["isRelease"].get<bool>());
    EXPECT_TRUE(state["ready"].is_null());

    // A feed that answers (404) only when let go, so a check runs until then.
    core::set_http_ca_file_for_tests(test::test_certificates().ca.string());
    // One mutex guards both let_go and events, and one condition variable serves the feed's
    // handler, the event hook and the test. They are declared before the server and so are
    // destroyed after it.
    std::mutex mutex;
    std::condition_variable changed;
    bool let_go = false;
    std::vector<std::string> events;
    test::TlsLoopbackServer feed;
    feed.server().Get("/latest.json", [&](const httplib::Request&, httplib::Response& r) {
        std::unique_lock lock(mutex);
        // The wait ends after 5 seconds even if let_go is not set, so a failed test does not leave
        // the server's thread waiting.
        changed.wait_for(lock, std::chrono::seconds(5), [&] { return let_go; });
        r.status = 404;
    });
    feed.start();
    // Takes the place of the fixture's empty feed list, so the checks in this test reach the local
    // server.
    updater::set_updater_settings({{feed.url("/latest.json")}, "", "passive"});
    // Called by the thread that runs the check, hence the lock. Other events are dropped before
    // it, so the counts below hold update-state events only.
    made_.windows->on_emit = [&](std::string_view window, std::string_view event, const Json& payload) {
        if (event != "update-state") return;
        std::lock_guard lock(mutex);
        events.push_back(std::string(window) + " " + std::string(event) + " " +
                         (payload["checking"].get<bool>() ? "checking"
                          : payload["failed"].get<bool>() ? "failed"
                                                          : "ok"));
        // Wakes the waiting test, which then looks at the number of events itself.
        changed.notify_all();
    };
    const auto wait_for_events = [&](std::size_t n) {
        std::unique_lock lock(mutex);
        // Returns a copy taken under the lock. If the time runs out the list is merely short, so
        // the comparison fails and shows what did arrive.
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return events.size() >= n; });
        return events;
    };
    const auto answer_while_checking = [&](const char* command) {
        // Returning at all is half the proof: the feed is still held back, so a command that
        // waited for the check's end would be stuck here.
        EXPECT_TRUE(result(command).is_null()) << command;
        std::lock_guard lock(mutex);
        // Answered while the check still waits for the feed: its end has not been reported.
        EXPECT_EQ(std::count(events.begin(), events.end(), "main update-state failed"), 0) << command;
        // Set under the same lock as the count above, so the feed cannot be let go between the
        // check and this line.
        let_go = true;
        changed.notify_all();
    };

    answer_while_checking("check_updates");
    // The 404 ends the check, giving exactly two events: the start and the failure.
    EXPECT_EQ(wait_for_events(2), (std::vector<std::string>{"main update-state checking", "main update-state failed"}));
    // The failure is also kept in the state, for a page that asks later and missed the event.
    EXPECT_TRUE(result("update_status")["failed"].get<bool>());

    {
        std::lock_guard lock(mutex);
        // Both are reset together before the second check. With let_go still true the feed would
        // answer at once, and the two old events would satisfy the next wait before anything had
        // happened.
        let_go = false;
        events.clear();
    }
    answer_while_checking("install_update");  // a check that stages nothing: no install
    EXPECT_EQ(wait_for_events(2), (std::vector<std::string>{"main update-state checking", "main update-state failed"}));

    // The hook refers to the mutex, the list and the condition variable of this test, so it must
    // be taken off before they go out of scope.
    made_.windows->on_emit = nullptr;
    // The updater settings and the certificate file belong to the process, not to the fixture, and
    // would otherwise carry over to later tests.
    updater::set_updater_settings(updater::builtin_updater_settings());
    core::set_http_ca_file_for_tests("");
}

}  // namespace
}  // namespace tovik::app
