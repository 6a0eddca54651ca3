/*
 * Decides for each key transition whether it starts, finishes or cancels a zib or answers a
 * notice, and sends the result to the engine's channel. The platform keyboard calls back on its
 * own thread; the hook takes the current flags, runs decide_key on the shared state under a lock,
 * then sends the events after releasing it. The recording flags come back from the engine, so they
 * change only after it has handled an event. The hands-free command takes the same path through
 * decide_hands_free. No two of the locks here are held at once.
 */
#include "dictation/keyboard.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "core/log.h"
#include "core/process_state.h"
#include "core/road.h"
#include "core/tasks.h"
#include "core/time.h"
#include "dictation/key_settings.h"
#include "platform/platform.h"

namespace tovik::dictation {

std::atomic<surface::NoticeKeyMode> notice_key_mode{surface::NoticeKeyMode::Off};
std::atomic<bool> recording_flag{false};
std::atomic<bool> hands_free_flag{false};
std::atomic<std::uint64_t> last_key_down_ms{0};

namespace {

using namespace std::chrono_literals;
constexpr auto kHoldThreshold = 250ms;  // a shorter press of the talk key is a quiet cancel
constexpr auto kTapMax = 350ms;         // a longer lock-key press is no tap
constexpr auto kDoubleTapGap = 450ms;   // the two taps' key-ups at most this far apart

std::mutex g_state_lock;
HookState g_state;
std::mutex g_sender_lock;
std::optional<KeyEventSender> g_sender;
std::shared_ptr<platform::Keyboard> g_keyboard;  // the running platform keyboard, for refreshes
std::mutex g_keyboard_lock;

bool is_lock_key(LockMode mode, std::uint32_t vk) {
    if (mode == LockMode::Ctrl)
        return vk == platform::kKeyLeftCtrl || vk == platform::kKeyRightCtrl || vk == platform::kKeyCtrl;
    if (mode == LockMode::Shift)
        return vk == platform::kKeyLeftShift || vk == platform::kKeyRightShift || vk == platform::kKeyShift;
    return false;
}

// False when there is no earlier time; the limit itself still counts, so a press of exactly 350 ms
// is a tap.
bool within(std::optional<core::MonoTime> since, core::MonoTime now, std::chrono::nanoseconds limit) {
    return since && core::elapsed_between(*since, now) <= limit;
}

}  // namespace

// The order of the branches matters: notice keys, Esc and the talk key each return early, so they
// never reach the tap tracking at the end.
HookDecision decide_key(HookState& s, const KeyInput& key, core::MonoTime now, const HookFlags& f) {
    HookDecision d;
    // Were AltGr's extra Left Ctrl let through, a short press of Right Alt could count as a tap of
    // the Ctrl lock key.
    if (key.injected || (key.vk == platform::kKeyLeftCtrl && key.scan == kAltGrCtrlScan)) return d;
    d.looked_at = true;
    const std::uint32_t vk = key.vk;

    // Keys of a notice that takes them, while nothing records.
    if (!f.recording && f.notice_mode != surface::NoticeKeyMode::Off) {
        std::optional<std::uint32_t> code;
        if (vk == platform::kKeyEnter)
            code = surface::kNoticeKeyEnter;
        else if (vk == platform::kKeyEsc)
            code = surface::kNoticeKeyEsc;
        else if (vk >= '1' && vk <= '9' && f.notice_mode == surface::NoticeKeyMode::WithDigits)
            code = vk;
        if (code) {
            // The key-up is swallowed as well, so the application in front doesn't get a release
            // without its press; only the key-down sends an event.
            d.swallow = true;
            if (key.down) d.events.push_back({KeyEvent::Kind::NoticeKey, false, *code});
            return d;
        }
    }

    if (f.recording && vk == platform::kKeyEsc) {
        if (key.down) {
            // With the mark cleared, letting go of the talk key afterwards sends no second event
            // for the same zib.
            s.zib_mark = false;
            d.events.push_back({KeyEvent::Kind::Cancel, false, 0});
        }
        d.swallow = true;
        return d;
    }

    if (vk == f.hotkey) {
        if (key.down) {
            // A held key repeats its key-down; only the first one counts, so the press time stays
            // that of the real press.
            if (!s.talk_down) {
                s.talk_down = true;
                s.talk_pressed_at = now;
                if (!f.recording) {
                    s.zib_mark = true;
                    d.events.push_back({KeyEvent::Kind::Start, false, 0});
                } else if (f.hands_free) {
                    // The mark stays unset here, so the release of this press sends nothing.
                    d.events.push_back({KeyEvent::Kind::Finish, false, 0});
                }
            }
        } else {
            s.talk_down = false;
            if (s.zib_mark) {
                s.zib_mark = false;
                // Pressed at 1000 ms, a release at 1249 ms is a quiet Cancel and one at 1250 ms a
                // Finish.
                bool held = s.talk_pressed_at && core::elapsed_between(*s.talk_pressed_at, now) >= kHoldThreshold;
                d.events.push_back(held ? KeyEvent{KeyEvent::Kind::Finish, true, 0}
                                        : KeyEvent{KeyEvent::Kind::Cancel, true, 0});
            }
        }
        // Not swallowed, so the application still sees the talk key. Returning here also means
        // that Right Ctrl as the talk key never counts as a lock-key tap.
        return d;
    }

    // Another key within the first 250 ms means the talk key is part of a key combination: Right
    // Alt and then E after 100 ms cancels quietly, while E after 300 ms leaves the zib running.
    if (key.down && s.zib_mark && s.talk_pressed_at &&
        core::elapsed_between(*s.talk_pressed_at, now) < kHoldThreshold) {
        s.zib_mark = false;
        d.events.push_back({KeyEvent::Kind::Cancel, true, 0});
    }

    if (is_lock_key(f.lock_mode, vk)) {
        if (key.down) {
            // Ignoring repeats keeps the first press time, so a long hold can't pass for a tap.
            if (!s.lock_down) {
                s.lock_down = true;
                s.lock_clean = true;
                s.lock_pressed_at = now;
            }
        } else {
            s.lock_down = false;
            bool tap = s.lock_clean && within(s.lock_pressed_at, now, kTapMax);
            if (tap) {
                if (f.recording) {
                    // One tap is enough to end a hands-free zib; during a held one a tap is only
                    // remembered.
                    if (f.hands_free) {
                        d.events.push_back({KeyEvent::Kind::Finish, false, 0});
                        s.last_tap_at.reset();
                    } else {
                        s.last_tap_at = now;
                    }
                } else if (within(s.last_tap_at, now, kDoubleTapGap)) {
                    d.events.push_back({KeyEvent::Kind::Start, true, 0});
                    s.last_tap_at.reset();
                } else {
                    s.last_tap_at = now;
                }
            }
        }
    } else if (key.down) {
        // Any other key spoils the tap under way and forgets the earlier one, so Ctrl+C twice in a
        // row starts nothing.
        s.lock_clean = false;
        s.last_tap_at.reset();
    }
    return d;
}

HookDecision decide_hands_free(HookState& s, const HookFlags& f) {
    HookDecision d;
    d.looked_at = true;
    // A tap made before the command must not pair with one made after it.
    s.last_tap_at.reset();
    if (!f.recording) {
        // With the talk key down, its own press already governs the zib, so the command does
        // nothing.
        if (!s.talk_down) d.events.push_back({KeyEvent::Kind::Start, true, 0});
    } else if (f.hands_free) {
        d.events.push_back({KeyEvent::Kind::Finish, false, 0});
    }
    return d;
}

std::vector<std::uint32_t> keys_to_swallow(const HookFlags& f) {
    // Has to agree with the swallowing in decide_key, where a recording also takes precedence over
    // a notice.
    if (f.recording) return {platform::kKeyEsc};
    if (f.notice_mode == surface::NoticeKeyMode::Off) return {};
    std::vector<std::uint32_t> keys{platform::kKeyEnter, platform::kKeyEsc};
    if (f.notice_mode == surface::NoticeKeyMode::WithDigits)
        for (std::uint32_t d = '1'; d <= '9'; ++d) keys.push_back(d);
    return keys;
}

HookFlags current_hook_flags() {
    // Filled by position, so the order must follow the fields of HookFlags. The five loads are
    // separate, not one atomic snapshot.
    return HookFlags{recording_flag.load(), hands_free_flag.load(), hotkey_vk.load(), lock_key_mode.load(),
                     notice_key_mode.load()};
}

bool low_level_key_hook(const KeyInput& key) {
    // Leaves before the time stamp, so synthetic input doesn't count as the last key-down.
    if (key.injected) return false;
    HookFlags flags = current_hook_flags();
    core::MonoTime now = core::mono_now();
    if (key.down) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
        last_key_down_ms.store(ms > 0 ? static_cast<std::uint64_t>(ms) : 1);
    }
    HookDecision decision;
    {
        std::lock_guard lock(g_state_lock);
        decision = decide_key(g_state, key, now, flags);
    }
    for (const auto& event : decision.events) {
        // Marked before sending, so the mark is there when the engine gets the Finish. It is set
        // for a hands-free Finish too, although that may come from a key-down.
        if (event.kind == KeyEvent::Kind::Finish) core::road_mark(core::RoadMark::KeyUp);
        send_key_event(event);
    }
    return decision.swallow;
}

void hands_free_hook() {
    HookFlags flags = current_hook_flags();
    HookDecision decision;
    {
        std::lock_guard lock(g_state_lock);
        decision = decide_hands_free(g_state, flags);
    }
    for (const auto& event : decision.events) {
        if (event.kind == KeyEvent::Kind::Finish) core::road_mark(core::RoadMark::KeyUp);
        send_key_event(event);
    }
}

void send_key_event(KeyEvent event) {
    // Held during the send so that the slot can't be emptied halfway through.
    std::lock_guard lock(g_sender_lock);
    if (g_sender) g_sender->send(event);
}

void spawn_keyboard_thread(KeyEventSender sender) {
    {
        std::lock_guard lock(g_sender_lock);
        if (!g_sender) g_sender = std::move(sender);
    }
    std::shared_ptr<platform::Keyboard> keyboard = platform::current().keyboard;
    {
        std::lock_guard lock(g_keyboard_lock);
        g_keyboard = keyboard;
    }
    auto started = core::start_detached("keyboard", [keyboard] {
        if (!keyboard) {
            core::log_line("keyboard: couldn't install the hook");
            return;
        }
        auto ran = keyboard->run(
            [](const platform::KeyTransition& t) {
                // The platform may report the talk key by role instead of by code; putting in the
                // configured code makes decide_key recognise it.
                if (t.vk == platform::kKeyTalk)
                    return low_level_key_hook(KeyInput{hotkey_vk.load(), 0, t.down, t.injected});
                if (t.vk == platform::kKeyHandsFree) {
                    // Acts on the press alone; the release is ignored and neither is swallowed.
                    if (t.down && !t.injected) hands_free_hook();
                    return false;
                }
                return low_level_key_hook(KeyInput{t.vk, t.scan, t.down, t.injected});
            },
            [] { return keys_to_swallow(current_hook_flags()); });
        if (!ran) core::log_line("keyboard: couldn't install the hook");
    });
    if (!started) {
        std::fprintf(stderr, "keyboard thread: %s\n", started.error().c_str());
        std::abort();
    }
}

void refresh_key_swallowing() {
    std::shared_ptr<platform::Keyboard> keyboard;
    {
        std::lock_guard lock(g_keyboard_lock);
        keyboard = g_keyboard;
    }
    // Called on a copy, after the lock is released, so the platform's work never runs under
    // g_keyboard_lock.
    if (keyboard) keyboard->refresh_swallowing();
}

void set_notice_key_mode(surface::NoticeKeyMode mode) {
    // Stored before the refresh, because the refresh works from the flags as they then stand.
    notice_key_mode.store(mode);
    refresh_key_swallowing();
}

namespace {

// A program that starts again: no hook state, an empty sender slot, no keyboard.
void forget_keyboard() {
    {
        std::lock_guard lock(g_state_lock);
        g_state = HookState{};
    }
    {
        std::lock_guard lock(g_sender_lock);
        g_sender.reset();
    }
    {
        std::lock_guard lock(g_keyboard_lock);
        g_keyboard.reset();
    }
    recording_flag = false;
    hands_free_flag = false;
    notice_key_mode = surface::NoticeKeyMode::Off;
}

[[maybe_unused]] const bool kForgetKeyboard = core::register_process_state(core::ProcessState::Stores, forget_keyboard);

}  // namespace

}  // namespace tovik::dictation
