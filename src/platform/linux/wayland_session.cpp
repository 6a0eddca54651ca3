/*
 * Keeps one connection to the Wayland compositor for typing, the clipboard and the list of
 * windows. connect() binds the globals, makes the keyboard and the clipboard device, takes in the
 * present state by round trips and only then starts the thread that dispatches the default queue.
 * From then on the listeners update offers, source and windows under `mutex`, where callers read
 * them or wait on `changed`. Sending keys and setting the clipboard end in sync(), which waits for
 * the compositor on a queue of its own. A failed connection sets `broken` for good.
 */
#include "platform/linux/wayland_session.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/log.h"
#include "core/tasks.h"
#include "platform/key_codes.h"
#include "platform/linux/input_xtest.h"
#include "platform/linux/wayland_routes.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

namespace tovik::platform::linux_desktop {

namespace {

using namespace std::chrono_literals;

constexpr auto kSyncLimit = 1000ms;
// Covers the whole transfer of a clipboard text, not each piece of it.
constexpr auto kReadLimit = 300ms;
// Covers writing and draining together. It is spent on the dispatch thread, so no other event is
// handled while a slow reader uses it up.
constexpr auto kSendLimit = 1000ms;
// 16 * 1,048,576 = 16,777,216 bytes. A longer text makes the read fail; it isn't cut.
constexpr std::size_t kMaxClipboardBytes = 16u << 20;

// The text types offered for our text and asked for, best first.
constexpr std::string_view kTextTypes[] = {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "TEXT", "STRING"};

// The time stamp of a key event, from a clock that isn't set back: 5 s and 250,000,000 ns give
// 5250. In 32 bits it wraps after about 49.7 days, so only the distance between close stamps has a
// meaning.
std::uint32_t now_ms() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::uint32_t>(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

// Milliseconds left until `deadline`, at least 0.
int ms_left(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Never negative, because poll takes a negative time as no limit at all. A rest below one
    // millisecond is cut to 0, which makes poll return at once.
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Writes all of `bytes` to a pipe the reader may be slow to empty, until `deadline`.
void write_until(int fd, std::string_view bytes, std::chrono::steady_clock::time_point deadline) {
    // In non-blocking mode a full pipe answers EAGAIN instead of holding the thread past the
    // deadline; the poll below then waits for room.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return;
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, ms_left(deadline)) <= 0) return;
    }
}

// Waits until the reader has taken every byte written to the pipe `fd` (or closed it), until
// `deadline`: only then has the target read the text, not merely been sent it. Ends at once on a
// descriptor that can't tell (not a pipe).
void wait_until_drained(int fd, std::chrono::steady_clock::time_point deadline) {
    // No event tells that a pipe ran empty, so the count of unread bytes is looked up about once a
    // millisecond.
    for (;;) {
        int pending = 0;
        if (::ioctl(fd, FIONREAD, &pending) != 0 || pending <= 0) return;
        pollfd p{fd, 0, 0};  // only POLLERR: the reader closed its end
        if (::poll(&p, 1, 0) > 0 || ms_left(deadline) <= 0) return;
        std::this_thread::sleep_for(1ms);
    }
}

// The types of one clipboard offer, collected from the events that follow its announcement.
struct Offer {
    std::vector<std::string> types;
};

// Events change the pending half and on_done copies it over in one locked step, so a reader
// doesn't see a new title beside an old app id.
struct Toplevel {
    ToplevelWindow shown;    // as of the last "done"
    ToplevelWindow pending;  // title and app id since then
    bool activated = false;
    bool pending_activated = false;
};

}  // namespace

// The listeners are static because libwayland calls plain C functions; they get this object back
// as the `data` given when they were attached, so it has to outlive the dispatching.
struct WaylandSession::Impl {
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_seat* seat = nullptr;
    zwp_virtual_keyboard_manager_v1* keyboard_manager = nullptr;
    zwlr_data_control_manager_v1* clipboard_manager = nullptr;
    zwlr_foreign_toplevel_manager_v1* toplevel_manager = nullptr;
    // Includes interfaces that are offered but not bound here.
    std::set<std::string> globals;

    // The virtual keyboard and its keymap (US), made once.
    zwp_virtual_keyboard_v1* keyboard = nullptr;
    xkb_context* xkb = nullptr;
    xkb_keymap* keymap = nullptr;
    // Follows our own key events. The compositor has to be told the modifiers of a virtual
    // keyboard, and they are read from here.
    xkb_state* key_state = nullptr;
    std::unordered_map<std::uint32_t, std::uint32_t> keycode_of_keysym;  // level 0 of layout 0
    std::uint32_t marker_keycode = 0;                                    // a key without symbols; 0: none
    // Also covers key_state, which each key event changes. It is apart from `mutex`, so typing
    // doesn't hold up the listeners.
    std::mutex keys_mutex;                                               // one batch at a time

    zwlr_data_control_device_v1* device = nullptr;
    // Goes to true and never back; atomic because sync() and the callers' first checks read it
    // without `mutex`.
    std::atomic<bool> broken{false};
    int wake_fd = -1;

    // Guards everything below, touched by the thread's listeners and by callers.
    std::mutex mutex;
    // Signalled when our source was read or cancelled, when the clipboard device ends and when the
    // connection fails.
    std::condition_variable changed;
    // An entry lives from the offer's announcement until a selection event names a different offer
    // or none.
    std::map<zwlr_data_control_offer_v1*, Offer> offers;
    // Null while the clipboard is empty. It changes in the same locked step that destroys the
    // offer it named before.
    zwlr_data_control_offer_v1* selection = nullptr;
    zwlr_data_control_source_v1* source = nullptr;  // ours, while it holds the clipboard
    std::string source_text;
    // Tells of the present source only; set_text clears it for the next one.
    bool source_read = false;
    bool device_finished = false;
    std::map<zwlr_foreign_toplevel_handle_v1*, Toplevel> toplevels;

    // --- the registry -------------------------------------------------------------------------------
    static void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                          std::uint32_t version) {
        auto* self = static_cast<Impl*>(data);
        const std::string_view iface(interface);
        self->globals.insert(std::string(iface));
        // The first seat is used and further ones are passed over. Version 1 is enough because the
        // seat is only handed to other requests and gets no listener.
        if (iface == "wl_seat" && !self->seat) {
            self->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
        } else if (iface == kVirtualKeyboardManager && !self->keyboard_manager) {
            self->keyboard_manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
                wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
        } else if (iface == kDataControlManager && !self->clipboard_manager) {
            self->clipboard_manager = static_cast<zwlr_data_control_manager_v1*>(
                wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
        } else if (iface == kForeignToplevelManager && !self->toplevel_manager) {
            // Version 3 adds a parent event that kToplevelListener doesn't handle, so at most 2 is
            // bound: an offer of 3 gives 2, an offer of 1 stays 1. Binding more than is offered
            // would be a protocol error.
            self->toplevel_manager = static_cast<zwlr_foreign_toplevel_manager_v1*>(wl_registry_bind(
                registry, name, &zwlr_foreign_toplevel_manager_v1_interface, std::min<std::uint32_t>(version, 2)));
        }
    }
    static void on_global_remove(void*, wl_registry*, std::uint32_t) {}
    static constexpr wl_registry_listener kRegistryListener{on_global, on_global_remove};

    // --- the clipboard ------------------------------------------------------------------------------
    static void on_offer_type(void* data, zwlr_data_control_offer_v1* offer, const char* type) {
        auto* self = static_cast<Impl*>(data);
        std::lock_guard lock(self->mutex);
        // Keeps the first 64 types of an offer and ignores the rest.
        if (auto it = self->offers.find(offer); it != self->offers.end() && it->second.types.size() < 64)
            it->second.types.emplace_back(type);
    }
    static constexpr zwlr_data_control_offer_v1_listener kOfferListener{on_offer_type};

    static void on_data_offer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
        auto* self = static_cast<Impl*>(data);
        {
            std::lock_guard lock(self->mutex);
            self->offers.emplace(offer, Offer{});
        }
        // Attached inside the handler because the type events come right after this one and would
        // be dropped on an offer without a listener.
        zwlr_data_control_offer_v1_add_listener(offer, &kOfferListener, self);
    }
    // A null offer means an empty clipboard: no entry matches it, so all offers are destroyed and
    // the selection becomes null.
    static void on_selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
        auto* self = static_cast<Impl*>(data);
        std::lock_guard lock(self->mutex);
        // Offers other than the new selection are done with (this protocol version has no other use).
        for (auto it = self->offers.begin(); it != self->offers.end();) {
            if (it->first == offer) {
                ++it;
                continue;
            }
            zwlr_data_control_offer_v1_destroy(it->first);
            it = self->offers.erase(it);
        }
        self->selection = offer;
    }
    // The device gives no further service after this event; read_text and set_text look at the
    // flag and return an error.
    static void on_device_finished(void* data, zwlr_data_control_device_v1*) {
        auto* self = static_cast<Impl*>(data);
        std::lock_guard lock(self->mutex);
        self->device_finished = true;
        self->changed.notify_all();
    }
    static constexpr zwlr_data_control_device_v1_listener kDeviceListener{on_data_offer, on_selection,
                                                                          on_device_finished};

    // Serves one paste of our text. The text is copied under the lock and written without it, so
    // callers aren't blocked for as long as the reader takes. A source that was already replaced
    // sends nothing; its descriptor is just closed.
    static void on_send(void* data, zwlr_data_control_source_v1* source, const char*, std::int32_t fd) {
        auto* self = static_cast<Impl*>(data);
        std::string text;
        bool ours = false;
        {
            std::lock_guard lock(self->mutex);
            ours = source == self->source;
            if (ours) text = self->source_text;
        }
        if (ours) {
            const auto deadline = std::chrono::steady_clock::now() + kSendLimit;
            write_until(fd, text, deadline);
            wait_until_drained(fd, deadline);
        }
        ::close(fd);
        if (!ours) return;
        std::lock_guard lock(self->mutex);
        // Compared again because set_text can have put a new source in place during the write, and
        // the new text must not count as read.
        if (source == self->source) self->source_read = true;
        self->changed.notify_all();
    }
    static void on_cancelled(void* data, zwlr_data_control_source_v1* source) {
        auto* self = static_cast<Impl*>(data);
        {
            std::lock_guard lock(self->mutex);
            // When another program takes the clipboard, this is still our source and its text
            // goes. When our own set_text replaced it, the field already names the new source,
            // whose text must stay; only the old object is destroyed.
            if (source == self->source) {
                self->source = nullptr;
                self->source_text.clear();
            }
            self->changed.notify_all();
        }
        zwlr_data_control_source_v1_destroy(source);
    }
    static constexpr zwlr_data_control_source_v1_listener kSourceListener{on_send, on_cancelled};

    // --- the windows --------------------------------------------------------------------------------
    static Toplevel* toplevel(void* data, zwlr_foreign_toplevel_handle_v1* handle) {
        // Expects `mutex` to be held. Null means there is no entry for the handle.
        auto* self = static_cast<Impl*>(data);
        auto it = self->toplevels.find(handle);
        return it == self->toplevels.end() ? nullptr : &it->second;
    }
    static void on_title(void* data, zwlr_foreign_toplevel_handle_v1* handle, const char* title) {
        std::lock_guard lock(static_cast<Impl*>(data)->mutex);
        if (auto* t = toplevel(data, handle)) t->pending.title = title;
    }
    static void on_app_id(void* data, zwlr_foreign_toplevel_handle_v1* handle, const char* app_id) {
        std::lock_guard lock(static_cast<Impl*>(data)->mutex);
        if (auto* t = toplevel(data, handle)) t->pending.app_id = app_id;
    }
    static void on_output(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
    static void on_state(void* data, zwlr_foreign_toplevel_handle_v1* handle, wl_array* states) {
        std::lock_guard lock(static_cast<Impl*>(data)->mutex);
        auto* t = toplevel(data, handle);
        if (!t) return;
        // The event carries the full list of states, not a change, so the flag is cleared first
        // and set again only if the list still holds it.
        t->pending_activated = false;
        const auto* state = static_cast<const std::uint32_t*>(states->data);
        // The array's size is in bytes: 8 bytes hold 8 / 4 = 2 states.
        for (std::size_t i = 0; i < states->size / sizeof(std::uint32_t); ++i)
            if (state[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED) t->pending_activated = true;
    }
    static void on_done(void* data, zwlr_foreign_toplevel_handle_v1* handle) {
        std::lock_guard lock(static_cast<Impl*>(data)->mutex);
        if (auto* t = toplevel(data, handle)) {
            t->shown = t->pending;
            t->activated = t->pending_activated;
        }
    }
    static void on_closed(void* data, zwlr_foreign_toplevel_handle_v1* handle) {
        auto* self = static_cast<Impl*>(data);
        {
            std::lock_guard lock(self->mutex);
            // Removed from the map before the handle is destroyed, so active_window finds no
            // window that is gone.
            self->toplevels.erase(handle);
        }
        zwlr_foreign_toplevel_handle_v1_destroy(handle);
    }
    static constexpr zwlr_foreign_toplevel_handle_v1_listener kToplevelListener{
        on_title, on_app_id, on_output, on_output, on_state, on_done, on_closed};

    static void on_toplevel(void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* handle) {
        auto* self = static_cast<Impl*>(data);
        {
            std::lock_guard lock(self->mutex);
            self->toplevels.emplace(handle, Toplevel{});
        }
        // The entry is made first because the title, app id and state handlers look it up and
        // ignore a handle without one.
        zwlr_foreign_toplevel_handle_v1_add_listener(handle, &kToplevelListener, self);
    }
    static void on_manager_finished(void*, zwlr_foreign_toplevel_manager_v1*) {}
    static constexpr zwlr_foreign_toplevel_manager_v1_listener kManagerListener{on_toplevel, on_manager_finished};

    // --- the connection -----------------------------------------------------------------------------
    // The thread's loop: reads and dispatches the default queue until the connection fails or the wake
    // descriptor says stop.
    void dispatch_loop() {
        for (;;) {
            // The call refuses while events are still queued, so those are dispatched first. After
            // it succeeds, this thread must read or cancel on every path; otherwise another thread
            // reading the same connection would wait for it.
            while (wl_display_prepare_read(display) != 0) {
                if (wl_display_dispatch_pending(display) < 0) return fail();
            }
            // Sends what the handlers have requested; without it the poll could wait for an answer
            // to a request that never left.
            wl_display_flush(display);
            pollfd fds[2] = {{wl_display_get_fd(display), POLLIN, 0}, {wake_fd, POLLIN, 0}};
            const int n = ::poll(fds, 2, -1);
            if (n < 0 && errno != EINTR) {
                wl_display_cancel_read(display);
                return fail();
            }
            if (n > 0 && (fds[0].revents & POLLIN)) {
                if (wl_display_read_events(display) < 0) return fail();
            } else {
                // Nothing to read, so the announced read is withdrawn and a sync() on another
                // thread can go ahead.
                wl_display_cancel_read(display);
            }
            if (fds[0].revents & (POLLERR | POLLHUP)) return fail();
            if (fds[1].revents & POLLIN) return;
            // The listeners run here, with no lock held; those that touch guarded fields take
            // `mutex` themselves.
            if (wl_display_dispatch_pending(display) < 0) return fail();
        }
    }

    void fail() {
        broken = true;
        core::log_line("wayland: the connection to the compositor ended");
        // Taken after `broken` is set. A waiter is then either before its check and sees the flag,
        // or already asleep and gets the signal; without the lock the signal could fall between
        // the two.
        std::lock_guard lock(mutex);
        changed.notify_all();
    }

    // Waits until the compositor has handled every request sent before the call, at most kSyncLimit.
    // Works beside the thread: the answer comes on a queue of its own, read here.
    bool sync() {
        if (broken) return false;
        wl_event_queue* queue = wl_display_create_queue(display);
        if (!queue) return false;
        // Through the wrapper the callback belongs to the private queue from its creation. Moving
        // it there afterwards would leave a moment in which the dispatch thread could take its
        // event from the default queue.
        auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
        if (!wrapper) {
            wl_event_queue_destroy(queue);
            return false;
        }
        wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);
        wl_callback* callback = wl_display_sync(wrapper);
        wl_proxy_wrapper_destroy(wrapper);
        bool done = false;
        static constexpr wl_callback_listener kDone{
            [](void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }};
        wl_callback_add_listener(callback, &kDone, &done);
        const auto deadline = std::chrono::steady_clock::now() + kSyncLimit;
        while (!done && !broken && ms_left(deadline) > 0) {
            // Nonzero means events already lie in this queue, perhaps read by the dispatch thread:
            // a read by either thread sorts events into the queues they belong to.
            if (wl_display_prepare_read_queue(display, queue) != 0) {
                if (wl_display_dispatch_queue_pending(display, queue) < 0) break;
                continue;
            }
            wl_display_flush(display);
            pollfd p{wl_display_get_fd(display), POLLIN, 0};
            // Waits in slices of at most 50 ms, so that `broken`, set by the other thread, is
            // noticed soon: with 1000 ms left the poll gets 50, with 20 left it gets 20.
            if (::poll(&p, 1, std::min(ms_left(deadline), 50)) > 0 && (p.revents & POLLIN)) {
                if (wl_display_read_events(display) < 0) break;
            } else {
                wl_display_cancel_read(display);
            }
            if (wl_display_dispatch_queue_pending(display, queue) < 0) break;
        }
        // Destroyed before the queue it belongs to. After a timeout this also keeps a late answer
        // from being written to `done`, which ends with this call.
        wl_callback_destroy(callback);
        wl_event_queue_destroy(queue);
        return done;
    }

    // The virtual keyboard with a US keymap, and which key code gives each key symbol.
    bool make_keyboard() {
        // On each false return `keyboard` is still null, which is how can_type() and send_keys
        // learn that typing isn't possible.
        xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        if (!xkb) return false;
        xkb_rule_names names{};
        names.layout = "us";
        keymap = xkb_keymap_new_from_names(xkb, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
        if (!keymap) return false;
        key_state = xkb_state_new(keymap);
        if (!key_state) return false;
        char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
        if (!text) return false;
        // Counts the ending zero byte, which the keymap format requires in the shared text.
        const std::size_t size = std::strlen(text) + 1;
        // The protocol passes the keymap as a descriptor for the compositor to map; a file in
        // memory needs no path on disk.
        const int fd = ::memfd_create("tovik-keymap", MFD_CLOEXEC);
        bool written = fd >= 0 && ::write(fd, text, size) == static_cast<ssize_t>(size);
        std::free(text);
        if (!written) {
            if (fd >= 0) ::close(fd);
            return false;
        }
        for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap); ++code) {
            const xkb_keysym_t* syms = nullptr;
            const int n = xkb_keymap_key_get_syms_by_level(keymap, code, 0, 0, &syms);
            if (n > 0) {
                // emplace keeps the first entry, so if two keys give the same symbol the lower
                // code wins. Only the unshifted level is stored: the A key is found as "a", and a
                // capital needs a Shift event beside it.
                keycode_of_keysym.emplace(syms[0], code);
            } else if (code >= 8 && xkb_keymap_key_get_name(keymap, code)) {
                marker_keycode = code;  // the highest named key without symbols
            }
        }
        keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(keyboard_manager, seat);
        // The keymap has to be sent before any key event, which is a protocol error without one.
        // libwayland duplicates the descriptor when it queues the request, so ours can be closed
        // right after.
        zwp_virtual_keyboard_v1_keymap(keyboard, XKB_KEYMAP_FORMAT_TEXT_V1, fd, static_cast<std::uint32_t>(size));
        ::close(fd);
        return true;
    }

    // Gives an XKB key code, or 0 for a key without a symbol or with one that the unshifted US
    // layout lacks.
    std::uint32_t keycode_of(std::uint16_t vk) const {
        if (vk == kKeyMarker) return marker_keycode;
        const unsigned long sym = keysym_of_vk(vk);
        if (sym == 0) return 0;
        auto it = keycode_of_keysym.find(static_cast<std::uint32_t>(sym));
        return it == keycode_of_keysym.end() ? 0 : it->second;
    }
};

WaylandSession::WaylandSession() : impl_(std::make_unique<Impl>()) {}

WaylandSession::~WaylandSession() {
    // The thread holds the session for the life of the process; this runs only when connect failed
    // before the thread started.
    if (impl_->wake_fd >= 0) ::close(impl_->wake_fd);
    // Each pointer is tested because connect() can give up before it was set.
    if (impl_->key_state) xkb_state_unref(impl_->key_state);
    if (impl_->keymap) xkb_keymap_unref(impl_->keymap);
    if (impl_->xkb) xkb_context_unref(impl_->xkb);
    if (impl_->display) wl_display_disconnect(impl_->display);
}

std::expected<std::shared_ptr<WaylandSession>, std::string> WaylandSession::connect() {
    std::shared_ptr<WaylandSession> session(new WaylandSession());
    Impl& s = *session->impl_;
    s.display = wl_display_connect(nullptr);
    if (!s.display) return std::unexpected(std::string("no Wayland display"));
    s.registry = wl_display_get_registry(s.display);
    wl_registry_add_listener(s.registry, &Impl::kRegistryListener, &s);
    // The registry sends one event for each global. After this round trip on_global has seen those
    // that exist now, so the checks below can go by the pointers.
    if (wl_display_roundtrip(s.display) < 0) return std::unexpected(std::string("no Wayland display"));
    if (!s.seat) return std::unexpected(std::string("the compositor has no seat"));
    // Costs only the typing: the session goes on for the clipboard and the windows.
    if (s.keyboard_manager && !s.make_keyboard()) core::log_line("wayland: couldn't make the virtual keyboard");
    if (s.clipboard_manager) {
        s.device = zwlr_data_control_manager_v1_get_data_device(s.clipboard_manager, s.seat);
        zwlr_data_control_device_v1_add_listener(s.device, &Impl::kDeviceListener, &s);
    }
    if (s.toplevel_manager)
        zwlr_foreign_toplevel_manager_v1_add_listener(s.toplevel_manager, &Impl::kManagerListener, &s);
    // The clipboard's selection and the windows as they are now.
    // Two round trips: the first brings the new objects' first events, the second what those announced.
    for (int round = 0; round < 2; ++round) {
        if (wl_display_roundtrip(s.display) < 0) return std::unexpected(std::string("no Wayland display"));
    }
    s.wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // The lambda's shared_ptr keeps the session alive while the thread runs. From here on the
    // default queue is the thread's, so callers must wait through sync() and not by a round trip.
    auto started = core::start_detached("wayland", [session] { session->impl_->dispatch_loop(); });
    if (!started) return std::unexpected(std::string("couldn't start the Wayland thread"));
    return session;
}

const std::set<std::string>& WaylandSession::globals() const { return impl_->globals; }

bool WaylandSession::can_type() const { return impl_->keyboard != nullptr; }

std::expected<void, std::string> WaylandSession::send_keys(std::span<const KeyEvent> events) {
    Impl& s = *impl_;
    if (!s.keyboard) return std::unexpected(std::string("this desktop lets no program type"));
    if (s.broken) return std::unexpected(std::string("the compositor went away"));
    {
        // Held for the whole batch, so the keys of two callers don't mix between a modifier's
        // press and its release.
        std::lock_guard lock(s.keys_mutex);
        for (const auto& event : events) {
            const std::uint32_t code = s.keycode_of(event.vk);
            // Drops the 0 of an unknown key and keeps the subtraction below from wrapping; the
            // rest of the batch is still sent. XKB codes lie 8 above the kernel's: 38 goes out as
            // 30.
            if (code < 8) continue;
            zwp_virtual_keyboard_v1_key(s.keyboard, now_ms(), code - 8,
                                        event.up ? WL_KEYBOARD_KEY_STATE_RELEASED : WL_KEYBOARD_KEY_STATE_PRESSED);
            // The state takes in each key and is then sent whole: after Ctrl goes down the
            // depressed mask contains Ctrl, so the V that follows is understood as Ctrl+V.
            xkb_state_update_key(s.key_state, code, event.up ? XKB_KEY_UP : XKB_KEY_DOWN);
            zwp_virtual_keyboard_v1_modifiers(s.keyboard,
                                              xkb_state_serialize_mods(s.key_state, XKB_STATE_MODS_DEPRESSED),
                                              xkb_state_serialize_mods(s.key_state, XKB_STATE_MODS_LATCHED),
                                              xkb_state_serialize_mods(s.key_state, XKB_STATE_MODS_LOCKED),
                                              xkb_state_serialize_layout(s.key_state, XKB_STATE_LAYOUT_EFFECTIVE));
        }
    }
    // An error here doesn't prove that nothing was typed: the keys may have arrived and only the
    // answer been late.
    if (!s.sync())
        return std::unexpected(std::string(s.broken ? "the compositor went away" : "the compositor didn't answer"));
    return {};
}

bool WaylandSession::has_clipboard() const { return impl_->device != nullptr; }

std::expected<std::optional<std::string>, std::string> WaylandSession::read_text() {
    Impl& s = *impl_;
    if (!s.device) return std::unexpected(std::string("this desktop keeps the clipboard from Tovik"));
    if (s.broken) return std::unexpected(std::string("the compositor went away"));
    int pipe_fds[2];
    {
        std::lock_guard lock(s.mutex);
        if (s.device_finished) return std::unexpected(std::string("this desktop keeps the clipboard from Tovik"));
        // An empty clipboard, like one without a text type below, is a valid empty answer and not
        // an error.
        if (!s.selection) return std::optional<std::string>{};
        const auto& types = s.offers[s.selection].types;
        std::string type;
        // Our order decides, not the offer's: types STRING and UTF8_STRING, offered in that order,
        // give UTF8_STRING.
        for (auto want : kTextTypes) {
            for (const auto& offered : types)
                if (offered == want) type = offered;
            if (!type.empty()) break;
        }
        if (type.empty()) return std::optional<std::string>{};
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
            return std::unexpected(std::string("the clipboard's owner didn't answer"));
        // Sent with the lock still held, so on_selection can't destroy the offer between the
        // lookup and this request.
        zwlr_data_control_offer_v1_receive(s.selection, type.c_str(), pipe_fds[1]);
    }
    // The request must leave before the wait. Our copy of the write end is closed next, since the
    // pipe reports no end while it is open and the read would run into the limit.
    wl_display_flush(s.display);
    ::close(pipe_fds[1]);
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + kReadLimit;
    bool ended = false;
    char buffer[65536];
    while (!ended) {
        pollfd p{pipe_fds[0], POLLIN, 0};
        const int ready = ::poll(&p, 1, ms_left(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Reading 0 bytes is the one way to success. A timeout, an error or too long a text
            // leaves `ended` false, and the part read so far is discarded.
            ended = n == 0;
            break;
        }
        if (text.size() + static_cast<std::size_t>(n) > kMaxClipboardBytes) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    if (!ended) return std::unexpected(std::string("the clipboard's owner didn't answer"));
    return std::optional<std::string>(std::move(text));
}

std::expected<void, std::string> WaylandSession::set_text(const std::string& text) {
    Impl& s = *impl_;
    if (!s.device) return std::unexpected(std::string("this desktop keeps the clipboard from Tovik"));
    if (s.broken) return std::unexpected(std::string("the compositor went away"));
    {
        std::lock_guard lock(s.mutex);
        if (s.device_finished) return std::unexpected(std::string("this desktop keeps the clipboard from Tovik"));
        // The lock is held until the fields below name the new source, because the thread can
        // receive its first send event as soon as the requests go out.
        auto* source = zwlr_data_control_manager_v1_create_data_source(s.clipboard_manager);
        zwlr_data_control_source_v1_add_listener(source, &Impl::kSourceListener, &s);
        for (auto type : kTextTypes) zwlr_data_control_source_v1_offer(source, std::string(type).c_str());
        // The source it replaces is told "cancelled" and destroyed then.
        s.source = source;
        s.source_text = text;
        s.source_read = false;
        zwlr_data_control_device_v1_set_selection(s.device, source);
    }
    // When this succeeds the compositor has handled the new selection, so a paste key sent
    // afterwards finds this text.
    if (!s.sync())
        return std::unexpected(std::string(s.broken ? "the compositor went away" : "the compositor didn't answer"));
    return {};
}

bool WaylandSession::wait_until_read(std::chrono::milliseconds limit) {
    Impl& s = *impl_;
    std::unique_lock lock(s.mutex);
    // Losing the source or the connection ends the wait early. The result is still true if the
    // text was read before that, since on_cancelled leaves source_read alone.
    s.changed.wait_for(lock, limit, [&] { return s.source_read || !s.source || s.broken; });
    return s.source_read;
}

bool WaylandSession::knows_windows() const { return impl_->toplevel_manager != nullptr; }

std::optional<ToplevelWindow> WaylandSession::active_window() {
    // The window is returned as a copy made under the lock. One that hasn't had its first "done"
    // isn't marked activated yet, so a half-described window is not returned.
    std::lock_guard lock(impl_->mutex);
    for (const auto& [handle, t] : impl_->toplevels)
        if (t.activated) return t.shown;
    return std::nullopt;
}

}  // namespace tovik::platform::linux_desktop
