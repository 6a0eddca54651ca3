// The notice window's native side: the one notice slot, placement, presses, keys, hover and hiding.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "surface/notice_keys.h"
#include "surface/notice_request.h"
#include "surface/rect.h"
#include "surface/side_window.h"
#include "core/mono_clock.h"
#include "output/focus_inspection.h"

namespace tovik::surface {

// The notice window is created 400 by 200 logical pixels; each layout makes it the card plus this
// margin (the page's body padding) on every side.
inline constexpr int kNoticeWidth = 400;
inline constexpr int kNoticeHeight = 200;
inline constexpr double kNoticeMargin = 18;

// The caret point (or the pointer with height 0) an `AtCursor` notice is placed by.
struct NoticeAnchor {
    double x = 0;
    double y = 0;
    double height = 0;
};

// Where a layout puts the window and the card, in physical pixels.
struct NoticeSpot {
    std::uint32_t width = 0;  // the window
    std::uint32_t height = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    Rect card;                  // the card on the screen
    std::vector<Rect> buttons;  // the click rectangles on the screen

    bool operator==(const NoticeSpot&) const = default;
};

// The layout of a card (page pixels) on a monitor. `anchor` is used by `AtCursor` only.
NoticeSpot notice_spot(NoticePlacement placement, const NoticeAnchor& anchor, const Monitor& monitor, const Rect& card,
                       const std::vector<Rect>& buttons);

// The notice window as the features drive it. Any thread; never waits for the page.
class NoticeSlot {
public:
    virtual ~NoticeSlot() = default;
    // Shows a notice, replacing any other, at the caret (none: at the pointer) when its placement is
    // AtCursor.
    virtual void show_notice(NoticeRequest request, const std::optional<output::CaretPoint>& caret) = 0;
    // Hides whatever notice is shown; nothing when none is.
    virtual void hide_notice() = 0;
    // A key from the hook: kNoticeKeyEnter, kNoticeKeyEsc, the digits '1'..'9'.
    virtual void notice_key(std::uint32_t code) = 0;
};

// Tells the keyboard hook which keys go to the notice on screen; given at wiring time.
using SetNoticeKeyMode = std::function<void(NoticeKeyMode mode)>;

// The process's notice slot: its events go to `pages` (held weakly: the shell's windows may go first),
// its window is moved through `windows`. Every method may be called from any thread; window operations,
// event sends and actions run outside the lock, except the window placement of `layout`.
class Notices final : public NoticeSlot {
public:
    Notices(std::weak_ptr<WindowPages> pages, std::shared_ptr<SideWindows> windows, RunLater later,
            SetNoticeKeyMode set_key_mode);

    void show_notice(NoticeRequest request, const std::optional<output::CaretPoint>& caret) override {
        show(std::move(request), caret);
    }
    void hide_notice() override { hide(); }
    void notice_key(std::uint32_t code) override { key(code); }

    // Shows a notice, replacing any other (its actions are dropped unrun). Sets the notice key mode.
    void show(NoticeRequest request, const std::optional<output::CaretPoint>& caret);
    // notice_layout: sizes, places and shows the window for the notice with this id.
    void layout(std::uint64_t id, const Rect& card, const std::vector<Rect>& buttons);
    // notice_press: a button (or one of its choices) of the notice with this id.
    void press(std::uint64_t id, std::size_t button, std::optional<std::size_t> choice);
    // A key from the hook: kNoticeKeyEnter, kNoticeKeyEsc, the digits '1'..'9'.
    void key(std::uint32_t code);
    // notice_done: hides the notice when it is still the one with this id.
    void finish(std::uint64_t id);
    // Hides whatever notice is shown; nothing when none is.
    void hide();
    // One round of the "notice" thread: click-through and hover from the pointer position. A notice the
    // page has not laid out within a second (its page was still loading) is sent again. Answers whether
    // a notice is in the slot: with none, the rounds rest until show() calls the waker.
    bool hover_round();
    // What show() calls to end the rounds' rest; set once, before any notice shows.
    void set_rounds_waker(std::function<void()> wake);

    // The id of the notice in the slot; none when the slot is empty. For tests and the startup notes.
    std::optional<std::uint64_t> current_id();

private:
    struct Shown {
        NoticePlacement placement = NoticePlacement::AtCursor;
        NoticeAnchor anchor;
        std::optional<std::size_t> esc_button;
        std::vector<NoticeAction> actions;
        std::map<std::pair<std::size_t, std::size_t>, NoticeAction> choice_actions;
        core::MonoTime shown_at;
        std::uint64_t id = 0;
        Rect card;
        std::vector<Rect> buttons;
        core::OrderedJson payload;  // the "notice" event, kept until the page answers with a layout
        core::MonoTime sent_at;
        bool page_answered = false;
    };

    std::weak_ptr<WindowPages> pages_;
    std::shared_ptr<SideWindows> windows_;
    RunLater later_;
    SetNoticeKeyMode set_key_mode_;
    std::mutex mutex_;
    std::optional<Shown> slot_;
    std::atomic<std::uint64_t> next_id_{1};
    std::mutex hover_mutex_;
    bool hover_ = false;
    std::function<void()> wake_rounds_;
};

// Starts the thread "notice" (a core::RepeatingThread, every 40 ms: click-through and hover) on these
// notices; it runs for the life of the process and ends with it. Main thread, once, before any notice
// shows. Ends the program ("notice thread") when the thread can't be started.
void start_notice_rounds(const std::shared_ptr<Notices>& notices);

}  // namespace tovik::surface
