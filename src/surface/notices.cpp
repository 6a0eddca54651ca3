/*
 * Runs the one notice slot from request to hide. show() stores the actions and sends the payload;
 * the card's measured size comes back through layout(), which places the window and shows it;
 * press(), key() and finish() end the notice through hide(). Meanwhile hover_round() resends an
 * unanswered payload and switches click-through. Ids tie an answer or press to the notice it was
 * meant for. mutex_ guards the slot and is released before actions and key mode changes run, so an
 * action may show another notice.
 */
#include "surface/notices.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "core/tasks.h"

namespace tovik::surface {

namespace {

constexpr std::string_view kNotice = "notice";
// Presses this soon after show() are ignored, so an Enter or click already under way does not
// press a notice that has just appeared.
constexpr auto kPressGuard = std::chrono::milliseconds(300);
// How often the thread "notice" follows the pointer for the notice's click-through and hover.
constexpr std::chrono::milliseconds kHoverPeriod{40};

bool inside(const Rect& r, double px, double py) {
    return r.x <= px && px <= r.x + r.w && r.y <= py && py <= r.y + r.h;
}

}  // namespace

// Takes the card and button rectangles in page pixels and returns screen pixels. The window is
// larger than the card by kNoticeMargin on each side, so it starts that margin up and left of the
// card.
NoticeSpot notice_spot(NoticePlacement placement, const NoticeAnchor& anchor, const Monitor& monitor, const Rect& card,
                       const std::vector<Rect>& buttons) {
    const double s = monitor.scale;
    const double x0 = monitor.work_x;
    const double y0 = monitor.work_y;
    const double right = x0 + monitor.work_width;
    const double bottom = y0 + monitor.work_height;
    const double cw = card.w * s;
    const double ch = card.h * s;
    double x = 0;
    double y = 0;
    if (placement != NoticePlacement::AtCursor) {
        x = x0 + (right - x0 - cw) / 2;
        y = y0 + (placement == NoticePlacement::Top ? 10 : 40) * s;
    } else {
        const double ax = anchor.x;
        const double ay = anchor.y;
        const double half = anchor.height / 2;
        const double below = ay + half + 8 * s;
        const double above = ay - half - 8 * s - ch;
        // Below the anchor is tried first, then above. With a work area from 0 to 1040, scale 1,
        // an anchor at y 1000 of height 20 and a card 100 high, below would be 1018 and end at
        // 1118, past 1024, so the card goes above at 1000 - 10 - 8 - 100 = 882.
        if (bottom - 16 * s >= below + ch) {
            y = below;
        } else if (above >= y0 + 16 * s) {
            y = above;
        } else if (bottom - ay > ay - y0) {
            y = std::max(bottom - 16 * s - ch, y0);
        } else {
            y = y0 + 16 * s;
        }
        x = ax - 12 * s;
        // The left limit is applied last, so a card too wide for the work area keeps its left edge
        // visible and runs over on the right.
        x = std::min(x, right - 16 * s - cw);
        x = std::max(x, x0 + 16 * s);
    }
    NoticeSpot spot;
    spot.width = round_to_u32((card.w + 2 * kNoticeMargin) * s);
    spot.height = round_to_u32((card.h + 2 * kNoticeMargin) * s);
    spot.x = round_to_i32(x - kNoticeMargin * s);
    spot.y = round_to_i32(y - kNoticeMargin * s);
    spot.card = {x, y, cw, ch};
    for (const auto& b : buttons) {
        // Button positions count from the window's corner, so they get the window's offset, not
        // the card's. The result can be compared directly with the cursor position in
        // hover_round().
        spot.buttons.push_back({x - kNoticeMargin * s + b.x * s, y - kNoticeMargin * s + b.y * s, b.w * s, b.h * s});
    }
    return spot;
}

Notices::Notices(std::weak_ptr<WindowPages> pages, std::shared_ptr<SideWindows> windows, RunLater later,
                 SetNoticeKeyMode set_key_mode)
    : pages_(std::move(pages)),
      windows_(std::move(windows)),
      later_(std::move(later)),
      set_key_mode_(std::move(set_key_mode)) {}

void Notices::show(NoticeRequest request, const std::optional<output::CaretPoint>& caret) {
    const std::uint64_t id = next_id_.fetch_add(1);
    const auto pointer = windows_->cursor_position().value_or(std::pair<double, double>{0, 0});
    Shown shown;
    shown.placement = request.placement;
    if (request.placement == NoticePlacement::AtCursor) {
        shown.anchor = caret ? NoticeAnchor{static_cast<double>(caret->x), static_cast<double>(caret->y),
                                            static_cast<double>(caret->height)}
                             : NoticeAnchor{pointer.first, pointer.second, 0};
    }
    bool any_key = false;
    for (std::size_t i = 0; i < request.buttons.size(); ++i) {
        auto& button = request.buttons[i];
        if (button.key) any_key = true;
        // The first button with the key "esc" wins; later ones are ignored for Esc.
        if (!shown.esc_button && button.key == "esc") shown.esc_button = i;
        shown.actions.push_back(std::move(button.action));
        for (std::size_t j = 0; j < button.choices.size(); ++j) {
            // Only choices that have an action are stored. Pressing another one finds nothing and
            // just hides the notice.
            if (button.choices[j].action) shown.choice_actions[{i, j}] = std::move(button.choices[j].action);
        }
    }
    shown.id = id;
    shown.shown_at = core::mono_now();
    shown.sent_at = shown.shown_at;
    // Built after the actions were moved out of the request, which is harmless because the payload
    // does not read them.
    const core::OrderedJson payload = notice_json(id, request);
    shown.payload = payload;
    std::optional<Shown> dropped;
    {
        std::lock_guard lock(mutex_);
        // The replaced notice is moved out here and destroyed after the lock is released, because
        // destroying its unrun actions also destroys whatever they captured.
        dropped = std::exchange(slot_, std::move(shown));
    }
    dropped.reset();
    // Keys are taken from the keyboard only if some button carries a key hint; otherwise Enter and
    // Esc stay with the app in front.
    set_key_mode_(any_key ? NoticeKeyMode::EnterEsc : NoticeKeyMode::Off);
    if (wake_rounds_) wake_rounds_();
    if (auto pages = pages_.lock()) pages->emit(kNotice, "notice", core::Json(payload));
}

// Stores the waker without a lock, so it must be set before another thread can call show().
void Notices::set_rounds_waker(std::function<void()> wake) { wake_rounds_ = std::move(wake); }

void Notices::layout(std::uint64_t id, const Rect& card, const std::vector<Rect>& buttons) {
    if (!windows_->exists(kNotice)) return;
    std::lock_guard lock(mutex_);
    // An answer for a notice that has since been replaced or hidden must not size the window for
    // the current one.
    if (!slot_ || slot_->id != id) return;
    // Stops hover_round() from sending the payload again.
    slot_->page_answered = true;
    const auto pointer = windows_->cursor_position().value_or(std::pair<double, double>{0, 0});
    const bool at_cursor = slot_->placement == NoticePlacement::AtCursor;
    // A notice at the cursor keeps the anchor taken in show(), so moving the mouse does not shift
    // it. A top notice goes to the monitor the pointer is on now.
    const double px = at_cursor ? slot_->anchor.x : pointer.first;
    const double py = at_cursor ? slot_->anchor.y : pointer.second;
    std::optional<Monitor> monitor = windows_->monitor_at(px, py);
    if (!monitor) monitor = windows_->primary_monitor();
    if (!monitor) return;
    const NoticeSpot spot = notice_spot(slot_->placement, slot_->anchor, *monitor, card, buttons);
    windows_->resize(kNotice, spot.width, spot.height);
    windows_->move(kNotice, spot.x, spot.y);
    slot_->card = spot.card;
    slot_->buttons = spot.buttons;
    windows_->show(kNotice);
    windows_->set_ignore_mouse(kNotice, true);
}

void Notices::press(std::uint64_t id, std::size_t button, std::optional<std::size_t> choice) {
    NoticeAction action;
    {
        std::unique_lock lock(mutex_);
        if (!slot_ || slot_->id != id) return;
        if (core::elapsed_between(slot_->shown_at, core::mono_now()) < kPressGuard) return;
        if (choice) {
            auto it = slot_->choice_actions.find({button, *choice});
            if (it != slot_->choice_actions.end()) {
                // Taking the action out of the slot under the lock means that two presses at once
                // can't both run it.
                action = std::move(it->second);
                slot_->choice_actions.erase(it);
            }
        } else {
            if (button < slot_->actions.size()) action = std::exchange(slot_->actions[button], NoticeAction{});
            if (!action) {
                // A button without an action of its own but with stored choices opens its list:
                // the notice stays up and the digit keys are switched on.
                const bool has_list = std::ranges::any_of(
                    slot_->choice_actions, [button](const auto& entry) { return entry.first.first == button; });
                if (has_list) {
                    lock.unlock();
                    set_key_mode_(NoticeKeyMode::WithDigits);
                    if (auto pages = pages_.lock()) pages->emit(kNotice, "notice-list", core::Json(button));
                    return;
                }
            }
        }
    }
    // Hiding comes first, so a notice that the action shows is not taken down by this press.
    hide();
    if (action) action();
}

void Notices::key(std::uint32_t code) {
    std::uint64_t id = 0;
    std::optional<std::size_t> esc;
    std::optional<std::size_t> list_button;
    {
        std::lock_guard lock(mutex_);
        if (!slot_) return;
        id = slot_->id;
        esc = slot_->esc_button;
        // The map is ordered by button and then choice, so its first entry belongs to the lowest
        // button with a list, and digits go to that one.
        if (!slot_->choice_actions.empty()) list_button = slot_->choice_actions.begin()->first.first;
    }
    if (code == kNoticeKeyEnter) {
        press(id, 0, std::nullopt);
    } else if (code == kNoticeKeyEsc) {
        if (esc) {
            press(id, *esc, std::nullopt);
        } else {
            // Without an Esc button the notice closes and runs no action; the 300 ms guard does
            // not apply on this path.
            hide();
        }
    } else if (code >= '1' && code <= '9') {
        // '1' is choice 0, so '3' picks index 2.
        if (list_button) press(id, *list_button, code - '1');
    }
}

void Notices::finish(std::uint64_t id) {
    {
        std::lock_guard lock(mutex_);
        // The id check keeps a late finish from closing the notice that replaced its own.
        if (!slot_ || slot_->id != id) return;
    }
    hide();
}

void Notices::hide() {
    {
        // Declared before the lock so that it is destroyed after the unlock, which keeps the
        // destructors of dropped actions outside mutex_.
        std::optional<Shown> taken;
        std::lock_guard lock(mutex_);
        if (!slot_) return;
        taken = std::exchange(slot_, std::nullopt);
    }
    set_key_mode_(NoticeKeyMode::Off);
    if (auto pages = pages_.lock()) pages->emit(kNotice, "notice-hide", nullptr);
    // The notice slot is made once and kept for the process's life.
    later_(std::chrono::milliseconds(180), [this] {
        std::lock_guard lock(mutex_);
        // A notice shown during the 180 ms fills the slot again, and the shared window then stays
        // up.
        if (!slot_) windows_->hide(kNotice);
    });
}

bool Notices::hover_round() {
    Rect card;
    std::vector<Rect> buttons;
    std::optional<core::OrderedJson> resend;
    {
        std::lock_guard lock(mutex_);
        // False lets the round thread rest until show() wakes it.
        if (!slot_) return false;
        if (!slot_->page_answered) {
            const core::MonoTime now = core::mono_now();
            // The payload goes out again once a second until layout() answers, in case the page
            // missed the event.
            if (core::elapsed_between(slot_->sent_at, now) >= std::chrono::seconds(1)) {
                slot_->sent_at = now;
                resend = slot_->payload;
            }
        }
    }
    if (resend) {
        if (auto pages = pages_.lock()) pages->emit(kNotice, "notice", core::Json(*resend));
        return true;
    }
    {
        std::lock_guard lock(mutex_);
        // The lock was released in between, so the notice may be gone by now.
        if (!slot_) return false;
        // The width is 0 until layout() has placed the card, and until then there is nothing to
        // test the pointer against.
        if (!(slot_->card.w > 0)) return true;
        card = slot_->card;
        buttons = slot_->buttons;
    }
    const auto pointer = windows_->cursor_position();
    if (!pointer) return true;
    const auto [px, py] = *pointer;
    const bool in_button = std::ranges::any_of(buttons, [px, py](const Rect& r) { return inside(r, px, py); });
    // The window takes the mouse only over a button; elsewhere clicks go through to what lies
    // beneath.
    if (windows_->exists(kNotice)) windows_->set_ignore_mouse(kNotice, !in_button);
    const bool in_card = inside(card, px, py);
    std::lock_guard lock(hover_mutex_);
    // The page is told only when the pointer enters or leaves the card, not every 40 ms.
    if (in_card != hover_) {
        hover_ = in_card;
        if (auto pages = pages_.lock()) pages->emit(kNotice, "notice-hover", core::Json(in_card));
    }
    return true;
}

std::optional<std::uint64_t> Notices::current_id() {
    std::lock_guard lock(mutex_);
    if (!slot_) return std::nullopt;
    return slot_->id;
}

void start_notice_rounds(const std::shared_ptr<Notices>& notices) {
    try {
        // The rounds rest while no notice shows; show() wakes them. The thread is kept for the
        // process's life, so the waker's pointer stays good.
        auto rounds = std::make_unique<core::RepeatingThread>(
            "notice", kHoverPeriod, kHoverPeriod, std::function<bool()>([notices] { return notices->hover_round(); }));
        // The waker holds a plain pointer because ownership passes to keep_for_process on the next
        // step.
        notices->set_rounds_waker([thread = rounds.get()] { thread->wake(); });
        core::keep_for_process(std::move(rounds));
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "notice thread: %s\n", e.what());
        std::abort();
    }
}

}  // namespace tovik::surface
