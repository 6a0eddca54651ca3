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

#include "app/app.h"
#include "app/notice_request.h"
#include "app/rect.h"
#include "app/side_window.h"
#include "core/mono_clock.h"
#include "output/focus_inspection.h"

namespace tovik::app {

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

// The process's notice slot. Every method may be called from any thread; window operations, event
// sends and actions run outside the lock, except the window placement of `layout`.
class Notices {
public:
    Notices(AppHandle app, std::shared_ptr<SideWindows> windows, RunLater later);

    // Shows a notice, replacing any other (its actions are dropped unrun). Sets notice_key_mode.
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

    void set_key_mode(dictation::NoticeKeyMode mode);

    std::weak_ptr<App> app_;
    std::shared_ptr<SideWindows> windows_;
    RunLater later_;
    std::mutex mutex_;
    std::optional<Shown> slot_;
    std::atomic<std::uint64_t> next_id_{1};
    std::mutex hover_mutex_;
    bool hover_ = false;
    std::function<void()> wake_rounds_;
};

}  // namespace tovik::app
