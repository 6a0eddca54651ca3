/*
 * Serves and reads the X11 clipboard from one thread that owns the display connection. Public
 * calls go through Impl::run, which queues a job, wakes the thread and waits for the reply;
 * wait_until_read instead waits on flags that the thread sets. Between jobs the thread answers
 * other programs' requests, and it goes on doing so while a read waits for another owner. The
 * mutex guards the job queue and the flags, while the X state and the text belong to the thread
 * and need no lock.
 */
#include "platform/linux/clipboard_x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "core/road.h"
#include "core/tasks.h"
#include "platform/linux/x11_connection.h"

namespace tovik::platform::linux_desktop {

namespace {

using Clock = std::chrono::steady_clock;
// The limits nest: a read takes at most about 300 + 1000 = 1300 ms of waiting, which is under the
// 2000 ms a caller waits, so the job's own error normally arrives before run gives up.
constexpr auto kReadAnswer = std::chrono::milliseconds(300);
constexpr auto kIncrementalRead = std::chrono::milliseconds(1000);
constexpr auto kJobAnswer = std::chrono::milliseconds(2000);

// UTF-8 to Latin-1 for the STRING target; characters beyond Latin-1 become "?".
std::string latin1_of(const std::string& utf8) {
    // Decodes one sequence at a time. C3 A9 gives 3 << 6 | 0x29 = 0xE9, which fits in one byte; E2
    // 82 AC gives 0x20AC, which doesn't and becomes "?".
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        char32_t cp = c;
        std::size_t len = 1;
        if (c >= 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else if (c >= 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xC0) {
            len = 2;
            cp = c & 0x1F;
        }
        // The second bound keeps a sequence cut off at the end of the text from reading past it.
        for (std::size_t k = 1; k < len && i + k < utf8.size(); ++k) cp = (cp << 6) | (utf8[i + k] & 0x3F);
        out += cp < 0x100 ? static_cast<char>(cp) : '?';
        i += len;
    }
    return out;
}

}  // namespace

// Holds what callers and the thread share, and the thread's own X state. Anything that touches the
// second group must run on the thread, as an event handler or as a job given to run.
struct X11Clipboard::Impl {
    // Shared with callers, under mutex.
    std::mutex mutex;
    // Signalled when served or lost becomes true; wait_until_read sleeps on it.
    std::condition_variable changed;
    std::deque<std::function<void()>> jobs;
    bool stop = false;
    // Set before the attempt and not cleared after a failure, so the display is tried once per
    // object and later calls fail at once.
    bool started = false;
    bool no_display = false;
    bool served = false;  // another program has read the text last set (it deleted the property we wrote)
    bool lost = false;    // another program took the clipboard since
    // Lets callers interrupt the thread's poll, which otherwise wakes only for X traffic. It is
    // set before the thread starts and closed after the thread has ended.
    int wake_fd = -1;
    std::thread thread;

    // Owned by the thread.
    DisplayPtr display;
    Window window = None;
    Atom clipboard = None, targets = None, utf8 = None, text_atom = None, plain = None, incr = None, property = None;
    std::string text;
    bool own_clipboard = false;
    // Properties written with the text last set that their requestors have not deleted yet.
    std::vector<std::pair<Window, Atom>> unread;

    // The order matters: stop must be set before the wake-up, or the thread could look, see
    // nothing and sleep again, and the descriptor may be closed only after the join because the
    // thread polls it.
    ~Impl() {
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        wake();
        if (thread.joinable()) thread.join();
        if (wake_fd >= 0) ::close(wake_fd);
    }

    void wake() {
        if (wake_fd < 0) return;
        // The eventfd adds up its writes, so several wake-ups before the thread looks cost it a
        // single read.
        std::uint64_t one = 1;
        (void)!::write(wake_fd, &one, sizeof one);
    }

    // Starts the thread once; false when there is no display.
    bool ensure_started() {
        std::unique_lock lock(mutex);
        if (!started) {
            started = true;
            wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            std::promise<bool> opened;
            auto ready = opened.get_future();
            try {
                thread = core::start_named_thread("clipboard", [this, &opened] { body(opened); });
            } catch (const std::system_error&) {
                // Failing to start the thread is treated like having no display: either way nobody
                // can run jobs.
                no_display = true;
                return false;
            }
            lock.unlock();
            // The thread holds a reference to the local promise, so this frame must stay until the
            // answer is in. The lock is open meanwhile, so other callers aren't held up by the
            // connection being made.
            bool ok = ready.get();
            lock.lock();
            no_display = !ok;
        }
        return !no_display;
    }

    // Runs work on the thread and waits for its answer.
    template <typename T>
    std::expected<T, std::string> run(std::function<std::expected<T, std::string>()> work) {
        if (!ensure_started()) return std::unexpected(std::string("no X display"));
        // Shared because std::function needs a copyable callable and a promise can only be moved.
        // It also keeps the promise alive for a job that finishes after its caller has timed out.
        auto reply = std::make_shared<std::promise<std::expected<T, std::string>>>();
        auto answer = reply->get_future();
        {
            std::lock_guard lock(mutex);
            jobs.push_back([reply, work = std::move(work)] { reply->set_value(work()); });
        }
        wake();
        // Giving up does not cancel the job: it stays queued and may still take effect later. Work
        // must therefore own what it uses and not refer to the caller's locals.
        if (answer.wait_for(kJobAnswer) != std::future_status::ready)
            return std::unexpected(std::string("the clipboard didn't answer"));
        return answer.get();
    }

    void body(std::promise<bool>& opened) {
        display = open_display();
        Display* d = display.get();
        if (!d) {
            opened.set_value(false);
            return;
        }
        Window root = DefaultRootWindow(d);
        // Never mapped, so nothing shows on screen. It exists to own the selection and to receive
        // the property in which other owners put their text.
        window = XCreateSimpleWindow(d, root, -10, -10, 1, 1, 0, 0, 0);
        // Incremental reads depend on this mask: each new piece is announced by a property change
        // on this window.
        XSelectInput(d, window, PropertyChangeMask);
        clipboard = atom(d, "CLIPBOARD");
        targets = atom(d, "TARGETS");
        utf8 = atom(d, "UTF8_STRING");
        text_atom = atom(d, "TEXT");
        plain = atom(d, "text/plain;charset=utf-8");
        incr = atom(d, "INCR");
        property = atom(d, "TOVIK_CLIPBOARD");
        XSync(d, False);
        opened.set_value(true);

        while (true) {
            // Xlib may already have read events into its own queue, where poll can't see them, so
            // the queue must be empty before the thread sleeps.
            while (XPending(d)) {
                XEvent ev;
                XNextEvent(d, &ev);
                handle(ev);
            }
            std::deque<std::function<void()>> todo;
            {
                std::lock_guard lock(mutex);
                if (stop) break;
                // Jobs are taken out under the lock but run without it, because set_job and the
                // event handlers lock the same mutex, which is not recursive.
                todo.swap(jobs);
            }
            for (auto& job : todo) job();
            // A job's round trips can pull new events into Xlib's queue, so go back and drain it
            // before polling.
            if (!todo.empty()) continue;
            pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake_fd, POLLIN, 0}};
            ::poll(fds, 2, -1);
            if (fds[1].revents & POLLIN) {
                // Reading sets the eventfd back to zero; otherwise poll would return at once from
                // then on.
                std::uint64_t count = 0;
                (void)!::read(wake_fd, &count, sizeof count);
            }
        }
        XDestroyWindow(d, window);
        display.reset();
    }

    void handle(const XEvent& ev) {
        Display* d = display.get();
        if (ev.type == SelectionRequest) {
            serve(ev.xselectionrequest);
        } else if (ev.type == SelectionClear && ev.xselectionclear.window == window) {
            // A clear from before our latest take is stale: look who owns it now.
            Atom which = ev.xselectionclear.selection;
            if (XGetSelectionOwner(d, which) == window) return;
            if (which == clipboard) {
                own_clipboard = false;
                // Requestors still holding unread text no longer matter, and a late deletion must
                // not mark the text as read after it was lost.
                forget_unread();
                std::lock_guard lock(mutex);
                lost = true;
                changed.notify_all();
            }
        } else if (ev.type == PropertyNotify && ev.xproperty.state == PropertyDelete) {
            // A requestor deletes the property once it has read it: the text has reached that program.
            auto it = std::find(unread.begin(), unread.end(), std::pair{ev.xproperty.window, ev.xproperty.atom});
            // Deletions of other properties end here, among them those that our own reads cause on
            // our window.
            if (it == unread.end()) return;
            unread.erase(it);
            if (ev.xproperty.window != window) XSelectInput(d, ev.xproperty.window, NoEventMask);
            std::lock_guard lock(mutex);
            // Marked for the first reader only; set_job clears served, so the next text gets a
            // mark of its own.
            if (!served) core::road_mark(core::RoadMark::TargetRead);
            served = true;
            changed.notify_all();
        }
    }

    // Stops watching the requestors of earlier text. Without this, a program that finishes reading
    // the old text would count as a reader of the new one.
    void forget_unread() {
        for (const auto& [requestor, prop] : unread)
            if (requestor != window) XSelectInput(display.get(), requestor, NoEventMask);
        unread.clear();
    }

    void serve(const XSelectionRequestEvent& r) {
        Display* d = display.get();
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = d;
        reply.requestor = r.requestor;
        reply.selection = r.selection;
        reply.target = r.target;
        // The reply starts as a refusal. The property is filled in only once data has been
        // written, so an unknown target, a text that is too long or a lost clipboard is answered
        // with None.
        reply.property = None;
        reply.time = r.time;
        // Old clients may leave the property out; by convention the target's name is used in its
        // place.
        Atom prop = r.property == None ? r.target : r.property;
        bool ours = r.selection == clipboard && own_clipboard;
        if (ours && r.target == targets) {
            // Format 32 data is passed to Xlib as an array of longs, which is what Atom is, so the
            // list can go as it stands.
            Atom list[] = {targets, utf8, text_atom, plain, XA_STRING};
            XChangeProperty(d, r.requestor, prop, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(list),
                            5);
            reply.property = prop;
        } else if (ours && (r.target == utf8 || r.target == text_atom || r.target == plain || r.target == XA_STRING)) {
            // The limit counts units of 4 bytes, and the extended size is 0 when the server lacks
            // big requests. With 65535 units, 262140 bytes less 1024 spare for the request itself
            // leaves room for 261116 bytes of text.
            long max_request = XExtendedMaxRequestSize(d) ? XExtendedMaxRequestSize(d) : XMaxRequestSize(d);
            std::string data = r.target == XA_STRING ? latin1_of(text) : text;
            if (data.size() + 1024 <= static_cast<std::size_t>(max_request) * 4) {
                // TEXT leaves the encoding to the owner, so the answer must carry the type
                // actually used, UTF8_STRING.
                Atom type = r.target == XA_STRING ? XA_STRING : r.target == text_atom ? utf8 : r.target;
                // Watch the property before it exists, so its deletion can't be missed.
                if (r.requestor != window) XSelectInput(d, r.requestor, PropertyChangeMask);
                unread.emplace_back(r.requestor, prop);
                XChangeProperty(d, r.requestor, prop, type, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
                reply.property = prop;
            }
        }
        // Sent on refusals too, or the requestor would wait until its own time ran out. It follows
        // the property write, so the data is there when the notice arrives.
        XSendEvent(d, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(d);
    }

    // Waits for an event that `match` accepts, handling every other event meanwhile.
    std::optional<XEvent> wait_event(Clock::time_point deadline, const std::function<bool(const XEvent&)>& match) {
        Display* d = display.get();
        while (true) {
            while (XPending(d)) {
                XEvent ev;
                XNextEvent(d, &ev);
                // match comes before handle, so the awaited event goes to the caller alone.
                if (match(ev)) return ev;
                handle(ev);
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            // Less than one millisecond left rounds down to 0 and ends the wait. poll's result
            // needs no check, since the loop looks at the queue and the clock again.
            if (left <= 0) return std::nullopt;
            pollfd fd{ConnectionNumber(d), POLLIN, 0};
            ::poll(&fd, 1, static_cast<int>(left));
        }
    }

    // Reads and deletes our property; none when absent.
    std::optional<std::pair<Atom, std::string>> take_property() {
        Display* d = display.get();
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        // The length is in units of 4 bytes, so 0x1FFFFFFF covers nearly 2 GiB and one call gets
        // the whole value. Deleting it in the same call also tells an incremental sender to go on.
        if (XGetWindowProperty(d, window, property, 0, 0x1FFFFFFF, True, AnyPropertyType, &type, &format, &items,
                               &after, &data) != Success ||
            type == None) {
            if (data) XFree(data);
            return std::nullopt;
        }
        // Xlib hands out 32-bit items as longs: where a long has 8 bytes, 3 items take up 24
        // bytes, not 12.
        std::size_t bytes = items * (format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1);
        std::string out(reinterpret_cast<const char*>(data), bytes);
        if (data) XFree(data);
        return std::pair{type, std::move(out)};
    }

    // An empty optional means there is no text to be had, from no owner or one that refuses
    // UTF8_STRING; an error means the owner stayed silent.
    std::expected<std::optional<std::string>, std::string> read_job() {
        Display* d = display.get();
        Window owner = XGetSelectionOwner(d, clipboard);
        if (owner == None) return std::optional<std::string>();
        if (owner == window && own_clipboard) return std::optional<std::string>(text);
        // Drops a value left behind by an owner that answered after an earlier read had given up.
        XDeleteProperty(d, window, property);
        XConvertSelection(d, clipboard, utf8, property, window, CurrentTime);
        XFlush(d);
        auto notify = wait_event(Clock::now() + kReadAnswer, [&](const XEvent& ev) {
            return ev.type == SelectionNotify && ev.xselection.requestor == window &&
                   ev.xselection.selection == clipboard;
        });
        if (!notify) return std::unexpected(std::string("the clipboard's owner didn't answer"));
        if (notify->xselection.property == None) return std::optional<std::string>();
        auto value = take_property();
        if (!value) return std::optional<std::string>();
        // For INCR the value is only an announcement. take_property has just deleted it, which is
        // the owner's signal to send the first piece.
        if (value->first != incr) return std::optional<std::string>(std::move(value->second));

        // Incremental transfer: each new value of the property is the next piece; an empty one ends it.
        std::string whole;
        // One deadline for the whole transfer, not for each piece.
        auto deadline = Clock::now() + kIncrementalRead;
        while (true) {
            auto ev = wait_event(deadline, [&](const XEvent& e) {
                return e.type == PropertyNotify && e.xproperty.window == window && e.xproperty.atom == property &&
                       e.xproperty.state == PropertyNewValue;
            });
            if (!ev) return std::unexpected(std::string("the clipboard's owner didn't answer"));
            auto piece = take_property();
            if (!piece) continue;
            // An empty piece is a property that exists with no bytes, which take_property keeps
            // apart from an absent one.
            if (piece->second.empty()) return std::optional<std::string>(std::move(whole));
            whole += piece->second;
        }
    }

    std::expected<bool, std::string> set_job(const std::string& new_text) {
        Display* d = display.get();
        // Storing the text before taking the selection leaves no gap: requests are served on this
        // same thread, so none is handled until this job returns. If the take fails, own_clipboard
        // is false and serve refuses.
        text = new_text;
        forget_unread();
        // Only CLIPBOARD: the middle-click selection (PRIMARY) stays the user's.
        XSetSelectionOwner(d, clipboard, window, CurrentTime);
        own_clipboard = XGetSelectionOwner(d, clipboard) == window;  // a round trip: the server has it
        if (!own_clipboard) return std::unexpected(std::string("couldn't take the clipboard"));
        std::lock_guard lock(mutex);
        served = false;
        lost = false;
        return true;
    }
};

X11Clipboard::X11Clipboard() : impl_(std::make_unique<Impl>()) {}
X11Clipboard::~X11Clipboard() = default;

std::expected<std::optional<std::string>, std::string> X11Clipboard::read_text() {
    Impl* impl = impl_.get();
    return impl->run<std::optional<std::string>>([impl] { return impl->read_job(); });
}

std::expected<void, std::string> X11Clipboard::set_text(const std::string& text) {
    Impl* impl = impl_.get();
    // The text is captured by copy because the job can outlive this call when run times out.
    auto set = impl->run<bool>([impl, text] { return impl->set_job(text); });
    if (!set) return std::unexpected(set.error());
    return {};
}

// Returns at once when the text was already read, and gives up early when another program takes
// the clipboard first. Since set_text clears both flags, the answer concerns the latest text taken
// over.
bool X11Clipboard::wait_until_read(std::chrono::milliseconds limit) {
    std::unique_lock lock(impl_->mutex);
    if (!impl_->started || impl_->no_display) return false;
    impl_->changed.wait_for(lock, limit, [&] { return impl_->served || impl_->lost; });
    return impl_->served;
}

}  // namespace tovik::platform::linux_desktop
