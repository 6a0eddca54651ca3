/*
 * Finds the control that has the keyboard focus by asking AT-SPI, and describes it as a
 * FocusedControl with its kind, editability and the screen rectangle at its caret. One worker
 * thread makes the AT-SPI calls: it looks for the focus once, then refreshes a cached description
 * from focus and caret events. Callers take that cached value under a mutex; when its process
 * doesn't match, they queue a job, wake the thread's main context and wait on a future. The free
 * functions above Impl do the searching and reading, and Impl ties them to the thread, the queue
 * and the cache.
 */
#include "platform/linux/focus_atspi.h"

#include <algorithm>
#include <string>

#include <atspi/atspi.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/tasks.h"

namespace tovik::platform::linux_desktop {

namespace {

// Compares whole names, so "text" in a list doesn't match the role "document text".
bool is_one_of(std::string_view value, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), value) != names.end();
}

// Role names with "-" and "_" read as blanks, in lower case.
std::string normal_role(std::string_view role) {
    // Changes only ASCII letters and the two separators, and leaves other bytes as they are:
    // "Document_Web" becomes "document web".
    std::string out;
    for (char c : role) {
        if (c == '-' || c == '_') c = ' ';
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        out += c;
    }
    return out;
}

}  // namespace

// The raw name is normalised once and then compared with fixed lists, so new entries must be
// written in lower case with blanks or they never match. An empty name gives none, while a name in
// no list gives Other, which keeps "no role" apart from "a role we don't sort". For example
// "Push-Button" becomes "push button" and ends as NonText.
std::optional<ControlKind> control_kind_of_role(std::string_view raw_role) {
    if (raw_role.empty()) return std::nullopt;
    std::string role = normal_role(raw_role);
    using enum ControlKind;
    if (is_one_of(role, {"entry", "text", "password text", "spin button", "editbar", "terminal"})) return Edit;
    if (is_one_of(role, {"document text", "document web", "document frame", "document email", "document spreadsheet",
                         "document presentation"}))
        return Document;
    if (role == "combo box") return ComboBox;
    if (is_one_of(role, {"unknown", "redundant object", "embedded", "canvas", "drawing area"})) return Custom;
    if (is_one_of(role, {"panel", "filler", "section", "paragraph", "form", "grouping", "heading", "block quote",
                         "article", "landmark", "static"}))
        return Group;
    if (is_one_of(role, {"scroll pane", "viewport", "layered pane", "split pane", "root pane", "glass pane",
                         "option pane", "internal frame", "desktop pane"}))
        return Pane;
    if (is_one_of(role, {"frame", "window", "dialog", "alert", "file chooser", "color chooser", "font chooser",
                         "application", "desktop frame"}))
        return Window;
    if (is_one_of(role, {"table cell", "table", "tree table", "table row"})) return Grid;
    if (is_one_of(role, {"push button",
                         "button",
                         "toggle button",
                         "check box",
                         "check menu item",
                         "radio button",
                         "radio menu item",
                         "link",
                         "image",
                         "icon",
                         "list item",
                         "list",
                         "list box",
                         "menu",
                         "menu bar",
                         "menu item",
                         "tearoff menu item",
                         "progress bar",
                         "level bar",
                         "scroll bar",
                         "slider",
                         "status bar",
                         "page tab",
                         "page tab list",
                         "label",
                         "tool bar",
                         "tool tip",
                         "tree",
                         "tree item",
                         "separator",
                         "column header",
                         "row header",
                         "table column header",
                         "table row header",
                         "header",
                         "push button menu",
                         "title bar",
                         "arrow"}))
        return NonText;
    return Other;
}

// Needed beside the kind, as control_kind_of_role gives Edit for a terminal and for an ordinary
// entry alike.
bool is_terminal_role(std::string_view role) { return normal_role(role) == "terminal"; }

namespace {

// Owns one GObject reference.
template <typename T>
struct Ref {
    T* p = nullptr;
    Ref() = default;
    // Takes over a reference the caller already holds and adds none. A borrowed pointer needs
    // g_object_ref first, or the destructor would release somebody else's reference.
    explicit Ref(T* ptr) : p(ptr) {}
    Ref(Ref&& o) noexcept : p(std::exchange(o.p, nullptr)) {}
    Ref& operator=(Ref&& o) noexcept {
        // Without this test a self-move would release the object before taking it back.
        if (this != &o) {
            reset();
            p = std::exchange(o.p, nullptr);
        }
        return *this;
    }
    ~Ref() { reset(); }
    void reset() {
        if (p) g_object_unref(p);
        p = nullptr;
    }
    explicit operator bool() const { return p != nullptr; }
    T* get() const { return p; }
};

// A GError that is cleared after each call.
struct Err {
    GError* e = nullptr;
    ~Err() { clear(); }
    // GLib wants the error pointer to be null when a call starts, so the previous error is freed
    // here. One Err can thus serve several calls, and failed() speaks of the latest one.
    GError** out() {
        clear();
        return &e;
    }
    void clear() {
        if (e) g_error_free(e);
        e = nullptr;
    }
    bool failed() const { return e != nullptr; }
};

constexpr int kMaxWalk = 2000;  // objects looked at by the tree walk, at most

// A failed call gives an empty Ref, which the callers skip, so one child that can't be read
// doesn't end a search.
Ref<AtspiAccessible> child_at(AtspiAccessible* parent, int i) {
    Err err;
    return Ref<AtspiAccessible>(atspi_accessible_get_child_at_index(parent, i, err.out()));
}

// An object whose states can't be read counts as not focused.
bool is_focused(AtspiAccessible* obj) {
    Ref<AtspiStateSet> states(atspi_accessible_get_state_set(obj));
    return states && atspi_state_set_contains(states.get(), ATSPI_STATE_FOCUSED);
}

// The first focused object below `root` through its collection interface; none when it has none or
// nothing matched.
Ref<AtspiAccessible> focused_by_collection(AtspiAccessible* root) {
    // Lets the application do the search in a single request, where the walk needs several calls
    // for each object. An empty result also covers a failed request, so the caller then walks the
    // tree.
    Ref<AtspiCollection> collection(atspi_accessible_get_collection_iface(root));
    if (!collection) return {};
    GArray* wanted = g_array_new(FALSE, FALSE, sizeof(AtspiStateType));
    AtspiStateType focused = ATSPI_STATE_FOCUSED;
    g_array_append_val(wanted, focused);
    Ref<AtspiStateSet> states(atspi_state_set_new(wanted));
    g_array_free(wanted, TRUE);
    // The states are the one criterion: attributes, roles and interfaces are null.
    Ref<AtspiMatchRule> rule(atspi_match_rule_new(states.get(), ATSPI_Collection_MATCH_ALL, nullptr,
                                                  ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE,
                                                  nullptr, ATSPI_Collection_MATCH_NONE, FALSE));
    Err err;
    // Asks for at most one match, in the tree's canonical order and with descendants included.
    GArray* matches = atspi_collection_get_matches(collection.get(), rule.get(), ATSPI_Collection_SORT_ORDER_CANONICAL,
                                                   1, TRUE, err.out());
    Ref<AtspiAccessible> found;
    if (matches) {
        if (matches->len > 0) {
            found = Ref<AtspiAccessible>(g_array_index(matches, AtspiAccessible*, 0));
            // The first match's reference went to `found`. Should more come back than asked for,
            // their references are released here, as freeing the array doesn't do it.
            for (guint i = 1; i < matches->len; ++i) g_object_unref(g_array_index(matches, AtspiAccessible*, i));
        }
        g_array_free(matches, TRUE);
    }
    return found;
}

// The first focused object at or below `obj`, depth first; `budget` counts the objects looked at.
Ref<AtspiAccessible> focused_by_walk(AtspiAccessible* obj, int& budget) {
    // The budget is shared by the whole recursion through the reference, so it bounds the total
    // and not the depth. With 2 left and an object of three children, the object takes one, its
    // first child the other, and the loop below stops at 0.
    if (--budget < 0) return {};
    Ref<AtspiStateSet> states(atspi_accessible_get_state_set(obj));
    if (states && atspi_state_set_contains(states.get(), ATSPI_STATE_FOCUSED))
        return Ref<AtspiAccessible>(ATSPI_ACCESSIBLE(g_object_ref(obj)));
    // Skips the whole subtree of an object that isn't showing, which saves many calls on hidden
    // pages. The focus test comes first, so a focused object is found even when it isn't marked as
    // showing. Applications are let through without that state, and an object with unreadable
    // states is still searched.
    if (states && !atspi_state_set_contains(states.get(), ATSPI_STATE_SHOWING) &&
        atspi_accessible_get_role(obj, nullptr) != ATSPI_ROLE_APPLICATION)
        return {};
    Err err;
    int count = atspi_accessible_get_child_count(obj, err.out());
    for (int i = 0; i < count && budget > 0; ++i) {
        auto child = child_at(obj, i);
        if (!child) continue;
        if (auto found = focused_by_walk(child.get(), budget)) return found;
    }
    return {};
}

// The focused object in the windows of `app` that are active (or, with `active` false, those that
// aren't).
Ref<AtspiAccessible> focused_in_app(AtspiAccessible* app, bool active) {
    Err err;
    int windows = atspi_accessible_get_child_count(app, err.out());
    Ref<AtspiAccessible> found;
    // Stops at the first window that yields a focused object. After a failed count the loop ends
    // without one, as it does for an application with no windows.
    for (int i = 0; i < windows && !found; ++i) {
        auto window = child_at(app, i);
        if (!window) continue;
        Ref<AtspiStateSet> states(atspi_accessible_get_state_set(window.get()));
        // A window whose states can't be read counts as not active, so it is looked at in the pass
        // with `active` false.
        if ((states && atspi_state_set_contains(states.get(), ATSPI_STATE_ACTIVE)) != active) continue;
        // The window itself is tested first because the collection search covers only what lies
        // below it.
        if (is_focused(window.get())) return window;
        found = focused_by_collection(window.get());
        if (!found) {
            // Each window gets a fresh budget, so a huge first window doesn't use up the share of
            // the next.
            int budget = kMaxWalk;
            found = focused_by_walk(window.get(), budget);
        }
    }
    return found;
}

// A missing state set gives Unknown and not No, so the reader of the facts can tell "not editable"
// from "couldn't be asked".
Answer state_answer(AtspiStateSet* states, AtspiStateType type) {
    if (!states) return Answer::Unknown;
    return atspi_state_set_contains(states, type) ? Answer::Yes : Answer::No;
}

std::optional<ScreenRect> char_rect(AtspiText* text, int offset) {
    Err err;
    AtspiRect* rect = atspi_text_get_character_extents(text, offset, ATSPI_COORD_TYPE_SCREEN, err.out());
    if (!rect) return std::nullopt;
    ScreenRect out{static_cast<double>(rect->x), static_cast<double>(rect->y), static_cast<double>(rect->width),
                   static_cast<double>(rect->height)};
    g_free(rect);
    // Rejects a rectangle only when both sides are empty: 0 by 18 still gives a caret's place and
    // height and is kept, while 0 by 0 gives none.
    if (err.failed() || (out.width <= 0 && out.height <= 0)) return std::nullopt;
    return out;
}

// Collects what can be read and leaves the rest at its default, so a control without a text
// interface, or with a caret that can't be read, still returns its kind and states.
FocusedControl read_control(AtspiAccessible* obj) {
    FocusedControl c;
    Err err;
    if (gchar* role = atspi_accessible_get_role_name(obj, err.out())) {
        c.kind = control_kind_of_role(role);
        c.terminal = is_terminal_role(role);
        g_free(role);
    }
    Ref<AtspiStateSet> states(atspi_accessible_get_state_set(obj));
    c.editable = state_answer(states.get(), ATSPI_STATE_EDITABLE);
    c.read_only = state_answer(states.get(), ATSPI_STATE_READ_ONLY);
    Ref<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(obj));
    c.has_editable_text = static_cast<bool>(editable);
    Ref<AtspiText> text(atspi_accessible_get_text_iface(obj));
    c.has_text = static_cast<bool>(text);
    if (!text) return c;

    int caret = atspi_text_get_caret_offset(text.get(), err.out());
    if (err.failed() || caret < 0) return c;
    int count = atspi_text_get_character_count(text.get(), err.out());
    // -1 stands for an unknown length: the character at the caret is then tried anyway, and the
    // comparison with the count further down can't hold because the caret is at least 0.
    if (err.failed()) count = -1;
    // With "abc" and the caret at 3, the count is 3, so there is no character at the caret. The
    // next step takes the rectangle of character 2 and sets caret_at_end, which tells the user of
    // the rectangle to take its right edge.
    if (count < 0 || caret < count) c.caret_char = char_rect(text.get(), caret);
    if (!c.caret_char && caret > 0) {
        // At the end of the text (or on a character without extents): the right edge of the one before.
        c.caret_char = char_rect(text.get(), caret - 1);
        c.caret_at_end = c.caret_char.has_value();
    }
    if (!c.caret_char && caret == count) c.caret_char = char_rect(text.get(), caret);  // an empty text's caret
    return c;
}

// The focused object in the applications of process `pid` (all when 0), with its process id: in an
// active window first (an application that isn't in front may still mark a control focused), then in
// the others.
std::optional<std::pair<Ref<AtspiAccessible>, int>> find_focused(int pid) {
    Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop) return std::nullopt;
    Err err;
    int count = atspi_accessible_get_child_count(desktop.get(), err.out());
    // The applications are gathered with their process ids first, so the two passes below don't
    // ask for them again.
    std::vector<std::pair<Ref<AtspiAccessible>, int>> apps;
    for (int i = 0; i < count; ++i) {
        auto app = child_at(desktop.get(), i);
        if (!app) continue;
        guint app_pid = atspi_accessible_get_process_id(app.get(), err.out());
        // When one process is wanted, an application whose id can't be read is left out. When all
        // are wanted it stays, with -1 as its id, and follow() asks for the id once more.
        if (pid != 0 && (err.failed() || static_cast<int>(app_pid) != pid)) continue;
        apps.emplace_back(std::move(app), err.failed() ? -1 : static_cast<int>(app_pid));
    }
    // The active pass runs over all applications before the other begins, so an active window in
    // the last application wins over a stale focus mark in the first.
    for (bool active : {true, false}) {
        for (auto& [app, app_pid] : apps) {
            if (auto found = focused_in_app(app.get(), active)) return std::pair{std::move(found), app_pid};
        }
    }
    return std::nullopt;
}

// -1 marks an unknown process. It equals no real process id, so a control followed under it
// answers only questions that accept every process.
int process_of(AtspiAccessible* obj) {
    Err err;
    guint pid = atspi_accessible_get_process_id(obj, err.out());
    return err.failed() ? -1 : static_cast<int>(pid);
}

// Each AT-SPI call of the look for the focus when the thread starts is cut off after this, at least.
constexpr std::chrono::milliseconds kLookLimit(300);

// The AT-SPI events that keep the focus current.
constexpr const char* kFocusEvent = "object:state-changed:focused";
// Both names are used to register and, as prefixes, to sort incoming events in handle(), so a type
// with more text after the name is still recognised.
constexpr const char* kCaretEvent = "object:text-caret-moved";

}  // namespace

// State shared between the callers and the worker thread. The mutex guards the queue, the followed
// control and the flags; `bound` and `context` are set before the thread starts and then stay the
// same. AT-SPI calls are made without the lock, so a slow application doesn't block a caller that
// can be answered from `followed`.
struct AtspiFocusReader::Impl {
    // One question, held by both the caller and the queue through shared_ptr. If the caller stops
    // waiting, the thread can still set the reply on a living object.
    struct Job {
        int pid = 0;
        std::promise<std::optional<FocusedControl>> reply;
    };
    // The focused control as the events last left it.
    struct Followed {
        int pid = 0;
        FocusedControl control;
    };

    std::chrono::milliseconds bound;
    std::mutex mutex;
    std::deque<std::shared_ptr<Job>> jobs;
    std::optional<Followed> followed;  // none: no focused control known
    bool stop = false;
    // Set at the first attempt even if it fails, so a thread that couldn't be started isn't tried
    // again.
    bool started = false;
    // Whether the thread listens to the events and looked for the focus once; none until it tried.
    std::optional<bool> following;
    std::condition_variable following_changed;
    GMainContext* context = nullptr;
    std::thread thread;

    // Owned by the thread.
    Ref<AtspiAccessible> focus;
    Ref<AtspiEventListener> listener;

    Impl() : context(g_main_context_new()) {}

    ~Impl() {
        {
            // The lock is released before the join, as the thread takes the same mutex to see
            // `stop` and would otherwise never end. The wakeup gets it out of its sleep, and the
            // context is released last because the thread uses it until it returns.
            std::lock_guard lock(mutex);
            stop = true;
        }
        g_main_context_wakeup(context);
        if (thread.joinable()) thread.join();
        g_main_context_unref(context);
    }

    // Starts the thread once; false when it can't be started. Call with the lock held.
    bool start_locked() {
        // After a failed start `thread` holds nothing to join, so later calls give false too.
        if (started) return thread.joinable();
        started = true;
        try {
            thread = core::start_named_thread("atspi", [this] { body(); });
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

    void publish(std::optional<Followed> now) {
        std::lock_guard lock(mutex);
        followed = std::move(now);
    }

    // Follows `obj` as the focused control: reads its facts and caret now.
    void follow(Ref<AtspiAccessible> obj, int pid) {
        focus = std::move(obj);
        // Events carry no process id here and pass -1, so the id is asked of the object.
        if (pid < 0) pid = process_of(focus.get());
        // The facts are read before publish() takes the lock, so readers get the previous value
        // meanwhile instead of waiting for the application.
        publish(Followed{pid, read_control(focus.get())});
    }

    // A plain function for the C interface; `self` is the Impl given when the listener was made.
    // The event belongs to this callback and is freed after handling, so whatever outlives it
    // needs its own reference.
    static void on_event(AtspiEvent* event, void* self) {
        static_cast<Impl*>(self)->handle(event);
        g_boxed_free(ATSPI_TYPE_EVENT, event);
    }

    void handle(const AtspiEvent* event) {
        if (!event->type || !event->source) return;
        const std::string_view type = event->type;
        if (type.starts_with(kFocusEvent)) {
            // A nonzero detail1 means the state was gained, zero that it was lost. A loss counts
            // only for the object being followed: if B's gain arrives before A's loss, A's loss is
            // ignored and B stays.
            if (event->detail1) {
                follow(Ref<AtspiAccessible>(ATSPI_ACCESSIBLE(g_object_ref(event->source))), -1);
            } else if (event->source == focus.get()) {
                focus.reset();
                publish(std::nullopt);
            }
        } else if (type.starts_with(kCaretEvent) && event->source == focus.get()) {
            // Reads everything again for the same object and hands the known process id along,
            // which saves a call.
            follow(std::move(focus), followed_pid());
        }
    }

    int followed_pid() {
        // Takes the mutex, which isn't recursive, so this can't be called with the lock held.
        std::lock_guard lock(mutex);
        return followed ? followed->pid : -1;
    }

    // Runs on the worker thread. When AT-SPI couldn't be set up it replies none at once, so the
    // caller needn't sit out its bound.
    void answer(Job& job, bool ready) {
        if (!ready) {
            job.reply.set_value(std::nullopt);
            return;
        }
        auto found = find_focused(job.pid);
        if (!found) {
            job.reply.set_value(std::nullopt);
            return;
        }
        // What was found is also followed, so the next question about this process is answered
        // from the cache. follow() has released the mutex again when it is locked below.
        follow(std::move(found->first), found->second);
        std::lock_guard lock(mutex);
        job.reply.set_value(followed ? std::optional(followed->control) : std::nullopt);
    }

    void body() {
        // Makes this context the thread's default, and AT-SPI is given the same one below, so
        // events are dispatched by the iterations of this loop and handle() runs on this thread.
        g_main_context_push_thread_default(context);
        bool ready = atspi_init() <= 1;  // 1: already set up in this process
        if (ready) {
            atspi_set_main_context(context);
            // Registering waits for AT-SPI's registry, which a desktop that just started may still be
            // starting.
            listener = Ref<AtspiEventListener>(atspi_event_listener_new(on_event, this, nullptr));
            for (const char* type : {kFocusEvent, kCaretEvent}) {
                Err err;
                atspi_event_listener_register(listener.get(), type, err.out());
            }
            // A control focused before we listened is told by no event: it is looked for once now,
            // and the events tell every change from here on. A short bound for the questions still
            // leaves this one look the time an ordinary call takes.
            const int look = static_cast<int>(std::max(bound, kLookLimit).count());
            atspi_set_timeout(look, look);
            if (auto found = find_focused(0)) follow(std::move(found->first), found->second);
            atspi_set_timeout(static_cast<int>(bound.count()), static_cast<int>(bound.count()));
        }
        {
            std::lock_guard lock(mutex);
            // Set on failure too, so wait_following() returns false straight away instead of
            // waiting for its limit.
            following = ready;
        }
        following_changed.notify_all();
        while (true) {
            std::deque<std::shared_ptr<Job>> todo;
            {
                std::lock_guard lock(mutex);
                if (stop) break;
                // Empties the queue under the lock and answers outside it, so callers can add
                // questions while slow ones are served.
                todo.swap(jobs);
            }
            // A question queued after the swap isn't lost: its caller wakes the context
            // afterwards, and GLib then lets the next iteration return without sleeping.
            for (auto& job : todo) answer(*job, ready);
            // Sleeps until AT-SPI has a message for us or a caller wakes the context.
            g_main_context_iteration(context, TRUE);
        }
        // The listener and the followed object are let go on the thread that used them, while its
        // context is still in place. Without a successful setup there is no listener to take back.
        if (listener) {
            for (const char* type : {kFocusEvent, kCaretEvent}) {
                Err err;
                atspi_event_listener_deregister(listener.get(), type, err.out());
            }
            listener.reset();
        }
        focus.reset();
        g_main_context_pop_thread_default(context);
    }
};

AtspiFocusReader::AtspiFocusReader(std::chrono::milliseconds bound) : impl_(std::make_unique<Impl>()) {
    // No thread runs yet, as one starts only at a later call, so this write needs no lock.
    impl_->bound = bound;
}

AtspiFocusReader::~AtspiFocusReader() = default;

// Returns without waiting for AT-SPI, whose setup happens on the thread.
void AtspiFocusReader::watch() {
    std::lock_guard lock(impl_->mutex);
    impl_->start_locked();
}

bool AtspiFocusReader::wait_following(std::chrono::milliseconds limit) {
    std::unique_lock lock(impl_->mutex);
    if (!impl_->start_locked()) return false;
    // The wait releases the lock so the thread can store its result. The condition also covers a
    // result stored before the wait began.
    return impl_->following_changed.wait_for(lock, limit, [this] { return impl_->following.has_value(); }) &&
           *impl_->following;
}

std::optional<FocusedControl> AtspiFocusReader::focused_control(int pid) {
    auto job = std::make_shared<Impl::Job>();
    job->pid = pid;
    // The future is taken before the job is queued, since from then on the thread may set the
    // reply.
    auto answer = job->reply.get_future();
    {
        std::lock_guard lock(impl_->mutex);
        // Process 0 takes any followed control. With process 40 followed, a question for 41 goes
        // to the queue.
        if (impl_->followed && (pid == 0 || impl_->followed->pid == pid)) return impl_->followed->control;
        if (!impl_->start_locked()) return std::nullopt;
        impl_->jobs.push_back(job);
    }
    g_main_context_wakeup(impl_->context);
    // A question given up here stays queued, and the thread may still find and follow the control,
    // which then serves a later read.
    if (answer.wait_for(impl_->bound) != std::future_status::ready) return std::nullopt;
    return answer.get();
}

}  // namespace tovik::platform::linux_desktop
