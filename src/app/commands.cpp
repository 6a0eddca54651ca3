/*
 * Maps the name of a page call to a row of one constant table, then reads the arguments, runs the
 * work and sends back one reply. handle_invoke finds the row and packs the call into a closure,
 * which runs at once, on the ordered task thread or on a worker, as the row says. Inside the
 * closure, the row's prepare step draws typed values through Args and returns the work. A rejected
 * argument is answered without running that work; otherwise its Outcome, or the text of an
 * exception it threw, becomes the reply. A new command needs only a new row, whose Run value must
 * suit how long its work may take and what it must stay in order with.
 */
#include "app/commands.h"

#include <algorithm>
#include <array>
#include <exception>
#include <expected>
#include <optional>
#include <utility>

#include "account/sign_in.h"
#include "account/status.h"
#include "app/account_needs_app.h"
#include "app/dictation_needs_app.h"
#include "app/google_needs_app.h"
#include "app/settings_needs_app.h"
#include "app/changelog.h"
#include "app/command_args.h"
#include "app/open_at_login.h"
#include "app/open_link.h"
#include "app/moment_needs_app.h"
#include "app/todo_needs_app.h"
#include "core/log.h"
#include "core/tasks.h"
#include "platform/platform.h"
#include "google/status.h"
#include "moments/moment_drafts.h"
#include "moments/moments_scan.h"
#include "todos/recap.h"
#include "todos/todo_commands.h"
#include "dictation/known_word.h"
#include "dictation/speech_model.h"
#include "dictation/mic_check.h"
#include "settings/commands.h"
#include "settings/store.h"
#include "app/status.h"
#include "history/history.h"
#include "tidy/tailor.h"
#include "output/text_output.h"
#include "updater/check.h"
#include "updater/runtime.h"
#include "updater/updater.h"

namespace tovik::app {

namespace {

using core::Json;
using core::OrderedJson;

// What a command's work gives: the result as compact JSON text, or the failure text.
using Outcome = std::expected<std::string, std::string>;
using Work = std::function<Outcome()>;

// The four letters are finished JSON text, so they skip json_result, which writes out a JSON
// value.
Outcome null_result() { return "null"; }

Outcome json_result(const OrderedJson& value) { return core::json_compact(value); }

// null for work that succeeded, its failure text otherwise.
Outcome done_or_error(const std::expected<void, std::string>& done) {
    // Only the error is copied out; success carries no value, so the page sees null.
    if (!done) return std::unexpected(done.error());
    return null_result();
}

// Reads a call's arguments in the table's order. After the first rejection every later read gives an
// empty value without looking at the arguments, and the prepared work is never run.
class Args {
public:
    explicit Args(const InvokeCall& call) : call_(call) {}

    std::string text(std::string_view key) { return take(arg_text, key); }
    std::uint64_t u64(std::string_view key) { return take(arg_u64, key); }
    bool on_off(std::string_view key) { return take(arg_switch, key); }
    std::optional<std::string> opt_text(std::string_view key) { return take(arg_opt_text, key); }
    std::optional<bool> opt_switch(std::string_view key) { return take(arg_opt_switch, key); }
    std::optional<std::uint64_t> opt_u64(std::string_view key) { return take(arg_opt_u64, key); }
    std::vector<std::string> text_list(std::string_view key) { return take(arg_text_list, key); }
    surface::Rect rect(std::string_view key) { return take(arg_rect, key); }
    std::vector<surface::Rect> rect_list(std::string_view key) { return take(arg_rect_list, key); }
    std::vector<history::Zib> zib_list(std::string_view key) { return take(arg_zib_list, key); }
    settings::Config config(std::string_view key) { return take(arg_config, key); }
    Json json(std::string_view key) { return take(arg_json, key); }
    std::optional<tidy::Web> opt_web(std::string_view key) { return take(arg_opt_web, key); }

    // Meaningful once prepare has returned, since until then a later read may still set it.
    const std::optional<std::string>& rejection() const { return rejection_; }

private:
    // T follows from the reader passed in: arg_opt_text makes take return
    // std::optional<std::string>. A new reader must have exactly this signature, and its T must be
    // default constructible for the empty value given after a rejection.
    template <typename T>
    T take(std::expected<T, std::string> (*reader)(const InvokeCall&, std::string_view), std::string_view key) {
        if (rejection_) return T{};
        auto read = reader(call_, key);
        if (!read) {
            // Set at most once, because the test above returns early from then on. The page
            // therefore hears of the first bad argument read, not of the last.
            rejection_ = std::move(read.error());
            return T{};
        }
        return std::move(*read);
    }

    // Held by reference, so the call must outlive this object. handle_invoke keeps both inside one
    // closure run.
    const InvokeCall& call_;
    std::optional<std::string> rejection_;
};

// Where a command's work runs. Sync: on the caller's thread, within the call (the GTK thread in the
// desktop shell; only work that is short whatever the stores hold). Task: on the one "tasks" thread,
// one at a time in the order the calls came (the stores' reads and changes, whose time grows with what
// the user has, and calls into other processes). Async: on the worker pool, side by side (network).
enum class Run { Sync, Task, Async };

// One command: its name, where its work runs, and how its arguments are read into the work.
// `prepare` reads the arguments through Args (stopping at the first rejection) and returns the work.
struct Command {
    std::string_view name;
    Run run;
    // A plain function pointer, which lets the table be constexpr; the row lambdas therefore
    // capture nothing and get the app and arguments as parameters. The works they return hold
    // their own copies and do not depend on the lifetime of those two references.
    Work (*prepare)(const AppHandle& app, Args& args);
};

// clang-format off
constexpr Command kCommands[] = {
    // Settings, shell and dictation.
    {"status", Run::Task, [](const AppHandle&, Args&) -> Work {
        // Text that is already JSON goes into the Outcome as it stands. Passing it through
        // json_result would write it as a quoted JSON string instead.
        return [] { return Outcome(build_status_json()); };
    }},
    {"save_config", Run::Task, [](const AppHandle& app, Args& a) -> Work {
        // The lambda is mutable so that the config can be moved out of it. That leaves it spent
        // after one run, which is enough because handle_invoke runs each work at most once.
        return [app, config = a.config("config")]() mutable -> Outcome {
            // What make_settings_needs returns is a temporary that lasts until the end of this
            // initializer: long enough for the whole call, but gone by the time the result is
            // tested.
            if (auto saved = settings::apply_saved_config(*make_settings_needs(app), std::move(config)); !saved)
                return std::unexpected(saved.error());
            return null_result();
        };
    }},
    {"update_config", Run::Task, [](const AppHandle& app, Args& a) -> Work {
        return [app, patch = a.json("patch")]() -> Outcome {
            auto merged = settings::merge_config_patch(*make_settings_needs(app), patch);
            if (!merged) return std::unexpected(merged.error());
            // Unlike save_config, this answers with the merged config, so the page receives the
            // state that came out of its patch.
            return settings::write_config_compact(*merged);
        };
    }},
    {"export_settings", Run::Task, [](const AppHandle&, Args&) -> Work {
        return [] {
            auto path = settings::write_settings_export();
            // The lambda has no written return type, so both returns must have the same one. The
            // explicit Outcome makes the failure match json_result; a bare std::unexpected would
            // not compile.
            if (!path) return Outcome(std::unexpected(std::move(path.error())));
            return json_result(OrderedJson(std::move(*path)));
        };
    }},
    {"reset_everything", Run::Task, [](const AppHandle& app, Args&) -> Work {
        return [app]() -> Outcome {
            if (auto reset = settings::reset_all_data(*make_settings_needs(app)); !reset) return std::unexpected(reset.error());
            return null_result();
        };
    }},
    {"show_data_folder", Run::Sync, [](const AppHandle&, Args&) -> Work {
        return [] {
            settings::show_data_folder_in_explorer();
            return null_result();
        };
    }},
    {"setup_log", Run::Sync, [](const AppHandle&, Args& a) -> Work {
        return [line = a.text("line")] {
            settings::log_setup_line(line);
            return null_result();
        };
    }},
    {"open_link", Run::Sync, [](const AppHandle&, Args& a) -> Work {
        return [url = a.text("url")]() -> Outcome {
            auto opened = open_link_in_browser(url);
            if (!opened) return std::unexpected(opened.error());
            return null_result();
        };
    }},
    {"open_settings", Run::Sync, [](const AppHandle&, Args& a) -> Work {
        return [page = a.text("page")] {
            output::open_settings_page(page);
            return null_result();
        };
    }},
    {"set_open_at_login", Run::Task, [](const AppHandle& app, Args& a) -> Work {
        // The reply is the status built from what set_open_at_login returned, not an echo of the
        // requested switch.
        return [app, on = a.on_off("on")] { return json_result(startup_status_json(set_open_at_login(app, on))); };
    }},
    {"changelog", Run::Sync, [](const AppHandle&, Args&) -> Work {
        return [] { return json_result(OrderedJson(std::string(builtin_changelog()))); };
    }},
    {"get_model", Run::Task, [](const AppHandle& app, Args&) -> Work {
        return [app] {
            // The reply goes out as soon as this call returns, and it carries no result of the
            // install.
            dictation::spawn_speech_model_install(make_dictation_needs(app));
            return null_result();
        };
    }},
    {"mic_check_start", Run::Task, [](const AppHandle& app, Args& a) -> Work {
         return [app, mic = a.text("mic")]() -> Outcome {
             auto name = dictation::start_mic_check(make_dictation_needs(app), mic);
             if (!name) return std::unexpected(name.error());
             return json_result(OrderedJson(*name));
         };
     }},
    {"mic_check_stop", Run::Task, [](const AppHandle&, Args&) -> Work {
         return [] {
             dictation::stop_mic_check();
             return null_result();
         };
     }},
    {"notice_layout", Run::Sync, [](const AppHandle& app, Args& a) -> Work {
        return [app, id = a.u64("id"), card = a.rect("card"), buttons = a.rect_list("buttons")] {
            app->notices()->layout(id, card, buttons);
            return null_result();
        };
    }},
    {"notice_press", Run::Sync, [](const AppHandle& app, Args& a) -> Work {
        return [app, id = a.u64("id"), button = a.u64("button"), choice = a.opt_u64("choice")] {
            // An absent choice must stay distinct from choice 0: null or a missing key leaves pick
            // empty, while 0 gives a pick holding 0.
            std::optional<std::size_t> pick;
            if (choice) pick = static_cast<std::size_t>(*choice);
            app->notices()->press(id, static_cast<std::size_t>(button), pick);
            return null_result();
        };
    }},
    {"notice_done", Run::Sync, [](const AppHandle& app, Args& a) -> Work {
        return [app, id = a.u64("id")] {
            app->notices()->finish(id);
            return null_result();
        };
    }},

    // History, tidy-up, to-dos and moments.
    {"history_all", Run::Task, [](const AppHandle&, Args&) -> Work {
        return [] { return Outcome(history::write_zibs(history::load_history())); };
    }},
    {"history_delete", Run::Task, [](const AppHandle&, Args& a) -> Work {
        return [ids = a.text_list("ids")]() -> Outcome {
            auto removed = history::delete_history(ids);
            if (!removed) return std::unexpected(removed.error());
            // The page gets back the entries that delete_history returned, written in the same
            // form as the history_all reply.
            return Outcome(history::write_zibs(*removed));
        };
    }},
    {"history_restore", Run::Task, [](const AppHandle&, Args& a) -> Work {
        return [zibs = a.zib_list("zibs")]() mutable -> Outcome {
            // Moving the list out is why this lambda is mutable; the entries are not needed after
            // the call.
            if (auto restored = history::restore_history(std::move(zibs)); !restored)
                return std::unexpected(restored.error());
            return null_result();
        };
    }},
    {"history_clear", Run::Task, [](const AppHandle&, Args&) -> Work {
        return []() -> Outcome {
            // Clearing is a save of an empty list, so a failed write is reported like any other
            // failed save.
            if (auto cleared = history::save_history({}); !cleared) return std::unexpected(cleared.error());
            return null_result();
        };
    }},
    {"tailor_suggest", Run::Async, [](const AppHandle&, Args& a) -> Work {
        // The fields are read one statement at a time, which fixes the order of rejection: if both
        // role and names have the wrong type, the page is told about role. The rejected request is
        // still built, with empty values, but is never used.
        tidy::TailorRequest request;
        request.role = a.text("role");
        request.industry = a.text("industry");
        request.names = a.text_list("names");
        request.known = a.text_list("known");
        request.avoid = a.text_list("avoid");
        request.web = a.opt_web("web");
        return [request = std::move(request)]() -> Outcome {
            // The config is fetched when the work runs, so the request uses the settings current
            // at that moment.
            auto suggestions = tidy::suggest_vocabulary(request, settings::current_config(), dictation::is_known_word);
            if (!suggestions) return std::unexpected(suggestions.error());
            return json_result(tidy::suggestions_to_json(*suggestions));
        };
    }},
    {"todos_list", Run::Task, [](const AppHandle&, Args&) -> Work {
        return [] { return json_result(todos::todos_list_json()); };
    }},
    {"todo_done", Run::Task, [](const AppHandle& app, Args& a) -> Work {
        return [app, id = a.text("id"), done = a.on_off("done")] {
            return done_or_error(todos::set_todo_done(make_todo_needs(app), id, done));
        };
    }},
    {"todo_dismiss", Run::Task, [](const AppHandle& app, Args& a) -> Work {
        return [app, id = a.text("id")] { return done_or_error(todos::dismiss_todo(make_todo_needs(app), id)); };
    }},
    {"todo_send", Run::Async, [](const AppHandle& app, Args& a) -> Work {
        return [app, id = a.text("id"), target = a.text("target")] {
            return done_or_error(todos::send_todo_to_google(make_todo_needs(app), id, target, false));
        };
    }},
    {"moments", Run::Task, [](const AppHandle&, Args&) -> Work {
        return [] { return Outcome(moments::write_moment_list(moments::list_moments())); };
    }},
    {"moments_look", Run::Async, [](const AppHandle& app, Args&) -> Work {
        return [app] { return json_result(OrderedJson(moments::scan_moments(make_moment_needs(app), true))); };
    }},
    {"moment_draft", Run::Async, [](const AppHandle&, Args& a) -> Work {
        return [id = a.text("id"), platform = a.text("platform")]() -> Outcome {
            auto post = moments::draft_moment_task(id, platform);
            if (!post) return std::unexpected(post.error());
            return json_result(OrderedJson(*post));
        };
    }},
    {"moment_update", Run::Task, [](const AppHandle&, Args& a) -> Work {
        std::string id = a.text("id");
        moments::MomentUpdate update;
        // Null and a missing key both leave a field empty, so update_moment cannot tell them apart
        // here. An empty string or false is a value and is passed on as one.
        update.angle = a.opt_text("angle");
        update.platform = a.opt_text("platform");
        update.draft = a.opt_text("draft");
        update.posted = a.opt_switch("posted");
        update.dismissed = a.opt_switch("dismissed");
        return [id = std::move(id), update = std::move(update)] { return done_or_error(moments::update_moment(id, update)); };
    }},
    {"summarize_day", Run::Async, [](const AppHandle&, Args&) -> Work {
        return []() -> Outcome {
            auto recap = todos::end_of_day_recap();
            if (!recap) return std::unexpected(recap.error());
            return json_result(OrderedJson(*recap));
        };
    }},

    // Accounts, Google and updates.
    {"account_status", Run::Task, [](const AppHandle&, Args&) -> Work {
        return [] { return json_result(account::write_account_status(account::get_account_status())); };
    }},
    {"account_send_code", Run::Async, [](const AppHandle&, Args& a) -> Work {
        return [email = a.text("email")] { return done_or_error(account::send_code(email)); };
    }},
    {"account_verify", Run::Async, [](const AppHandle& app, Args& a) -> Work {
        return [app, email = a.text("email"), code = a.text("code")] {
            return done_or_error(account::verify_code(*make_account_needs(app), email, code));
        };
    }},
    {"account_sign_in", Run::Async, [](const AppHandle& app, Args& a) -> Work {
        return [app, provider = a.text("provider")] {
            return done_or_error(account::sign_in_with_provider(*make_account_needs(app), provider));
        };
    }},
    {"account_cancel", Run::Sync, [](const AppHandle&, Args&) -> Work {
        // Being Sync, a cancel does not wait behind queued tasks or for a free worker, though the
        // sign-in it concerns runs on the worker pool.
        return [] {
            account::cancel_sign_in();
            return null_result();
        };
    }},
    {"account_sign_out", Run::Async, [](const AppHandle& app, Args&) -> Work {
        return [app] {
            // Nothing is returned to check here, so the page gets null unless the call throws.
            account::sign_out(*make_account_needs(app));
            return null_result();
        };
    }},
    {"account_delete", Run::Async, [](const AppHandle& app, Args&) -> Work {
        return [app] { return done_or_error(account::delete_account(*make_account_needs(app))); };
    }},
    {"google_status", Run::Task, [](const AppHandle&, Args&) -> Work {
        return [] { return json_result(google::write_google_status(google::get_google_status())); };
    }},
    {"google_connect", Run::Async, [](const AppHandle& app, Args&) -> Work {
        return [app] { return done_or_error(google::google_connect_command(make_google_needs(app))); };
    }},
    {"google_disconnect", Run::Async, [](const AppHandle& app, Args&) -> Work {
        return [app] {
            google::google_disconnect_command(*make_google_needs(app));
            return null_result();
        };
    }},
    {"update_status", Run::Task, [](const AppHandle&, Args&) -> Work {
        return [] { return json_result(updater::current_update_state()); };
    }},
    // Both answer once their work is under way; the page follows a check through "update-state".
    {"check_updates", Run::Sync, [](const AppHandle& app, Args&) -> Work {
        // The window value is fetched while the work is being prepared, and the work keeps that
        // copy rather than the app handle.
        return [needs = app->main_window()] {
            updater::start_check_task(needs);
            return null_result();
        };
    }},
    // Off the main thread: an update held in memory is verified and started here.
    {"install_update", Run::Async, [](const AppHandle& app, Args&) -> Work {
        return [needs = app->main_window()] {
            updater::press_install(needs);
            return null_result();
        };
    }},
    // The desktop's accessibility switch: {"on": true, false or null when it can't be read}.
    {"accessibility_status", Run::Async, [](const AppHandle&, Args&) -> Work {
        return [] {
            const auto on = platform::current().session->accessibility_on();
            // Both arms are wrapped because a conditional needs one common type. An empty reading
            // gives {"on":null}, which the page can tell from {"on":false}.
            return json_result(OrderedJson{{"on", on ? OrderedJson(*on) : OrderedJson(nullptr)}});
        };
    }},
    {"turn_on_accessibility", Run::Async, [](const AppHandle&, Args&) -> Work {
        return [] {
            auto done = platform::current().session->turn_accessibility_on();
            // Logged only on success; a failure reaches the page as the rejection text from the
            // next line.
            if (done) core::log_line("accessibility: switched on for Firefox and Qt applications");
            return done_or_error(done);
        };
    }},
};
// clang-format on

constexpr std::size_t kShortestName =
    std::ranges::min_element(kCommands, {}, [](const Command& c) { return c.name.size(); })->name.size();
// Both bounds are worked out from the table at compile time, so a new row adjusts them by itself.
// They now stand at 6, for "status", and 21, for "turn_on_accessibility".
constexpr std::size_t kLongestName =
    std::ranges::max_element(kCommands, {}, [](const Command& c) { return c.name.size(); })->name.size();

// The result points into the constant table, so a queued closure can keep it for as long as it
// likes. Null means no such command; the match is exact, so "Status" finds nothing.
const Command* find_command(std::string_view name) {
    // A quick way out for names that cannot match: "open" has 4 characters and is turned away
    // without a single text comparison.
    if (name.size() < kShortestName || name.size() > kLongestName) return nullptr;
    for (const auto& command : kCommands)
        if (command.name == name) return &command;
    return nullptr;
}

InvokeReply reply_of(const Outcome& outcome) {
    if (outcome) return {true, *outcome};
    // A success is already JSON text, but a failure is plain text and must be written as a JSON
    // string. The failure text No "x" becomes "No \"x\"", with its quotes escaped.
    return {false, core::json_compact(Json(outcome.error()))};
}

// Runs the work; a fault that escapes it becomes the task-failure text.
Outcome run_work(const Work& work) {
    // Work may be running on a task or worker thread with no caller to catch for it. Turning the
    // exception into an Outcome means the page still gets its answer.
    try {
        return work();
    } catch (const std::exception& e) {
        return std::unexpected(std::string("The task failed: ") + e.what());
    } catch (...) {
        // A thrown value that is not a std::exception has no message to add, so the text ends
        // without a colon.
        return std::unexpected(std::string("The task failed"));
    }
}

void answer(const std::function<void(InvokeReply)>& resolve, const Outcome& outcome) {
    // An empty resolve is allowed: the work has run and its reply is dropped. Calling an empty
    // std::function would throw std::bad_function_call.
    if (resolve) resolve(reply_of(outcome));
}

}  // namespace

// True means the call was accepted, not that it succeeded; failures arrive through resolve. With
// false, resolve has not been called, and answering is left to the caller.
bool handle_invoke(const AppHandle& app, InvokeCall call) {
    // The lookup comes before call is moved into the closure below, after which its name can no
    // longer be relied on here.
    const Command* command = find_command(call.name);
    if (!command) return false;

    // The arguments are read where the work runs: a large argument is no cost to the caller's thread.
    auto run = [app, command, call = std::move(call)] {
        Args args(call);
        Work work = command->prepare(app, args);
        if (args.rejection()) {
            answer(call.resolve, Outcome(std::unexpected(*args.rejection())));
            return;
        }
        answer(call.resolve, run_work(work));
    };
    switch (command->run) {
        case Run::Sync:
            // The page is answered before handle_invoke returns, so resolve may be called while
            // the caller is still inside this function.
            run();
            break;
        case Run::Task:
            core::run_in_order(std::move(run));
            break;
        case Run::Async:
            // Nothing orders these calls among themselves or against the tasks, so replies may
            // arrive in another order than the calls. A page that needs one result before the next
            // must wait for its reply.
            core::run_on_worker(std::move(run));
            break;
    }
    return true;
}

}  // namespace tovik::app
