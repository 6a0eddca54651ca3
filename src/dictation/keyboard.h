// The talk-key hook: turns key transitions into KeyEvent messages for the engine (thread "keyboard").
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/mono_clock.h"
#include "core/channel.h"
#include "dictation/key_settings.h"
#include "platform/key_codes.h"
#include "surface/notice_keys.h"

namespace tovik::dictation {

// The scan code of the Left Ctrl the system sends along with AltGr (Right Alt on layouts with AltGr).
inline constexpr std::uint32_t kAltGrCtrlScan = 541;

// One message on the key-event channel. Travels as one 64-bit word: bits 0-7 the kind, bits 8-15 the
// flag, bits 32-63 the code.
struct KeyEvent {
    enum class Kind : std::uint8_t { Start = 0, Finish = 1, Cancel = 2, NoticeKey = 3 };
    Kind kind = Kind::Start;
    bool flag = false;       // Start: hands-free; Finish: hold release; Cancel: quiet
    std::uint32_t code = 0;  // NoticeKey: surface::kNoticeKeyEnter, surface::kNoticeKeyEsc, '1'..'9'

    std::uint64_t word() const {
        return static_cast<std::uint64_t>(kind) | (static_cast<std::uint64_t>(flag ? 1 : 0) << 8) |
               (static_cast<std::uint64_t>(code) << 32);
    }
    static KeyEvent from_word(std::uint64_t word) {
        return KeyEvent{static_cast<Kind>(word & 0xFF), ((word >> 8) & 0xFF) != 0,
                        static_cast<std::uint32_t>(word >> 32)};
    }
    bool operator==(const KeyEvent&) const = default;
};

using KeyEventSender = core::Sender<KeyEvent>;
using KeyEventReceiver = core::Receiver<KeyEvent>;

// Process-wide values the hook reads or writes (sequentially consistent atomics).
// Written by the notice window.
extern std::atomic<surface::NoticeKeyMode> notice_key_mode;
// Written by the engine: a zib is recording; it is hands-free.
extern std::atomic<bool> recording_flag;
extern std::atomic<bool> hands_free_flag;
// Written by the hook: the monotonic time of the last key-down (core::mono_now), milliseconds since the
// clock's epoch, at least 1; 0 before the first.
extern std::atomic<std::uint64_t> last_key_down_ms;

// The hook's own state; touched only on the keyboard thread, under its lock.
struct HookState {
    bool talk_down = false;
    std::optional<core::MonoTime> talk_pressed_at;
    bool zib_mark = false;  // the talk key's key-down sent a Start
    bool lock_down = false;
    bool lock_clean = false;  // no other key went down since the lock key went down
    std::optional<core::MonoTime> lock_pressed_at;
    std::optional<core::MonoTime> last_tap_at;
};

// One key transition as the platform reports it.
struct KeyInput {
    std::uint32_t vk = 0;
    std::uint32_t scan = 0;
    bool down = false;
    bool injected = false;  // made by a program, not by the keyboard
};

// The process-wide values a decision reads, taken once per key.
struct HookFlags {
    bool recording = false;
    bool hands_free = false;
    std::uint32_t hotkey = platform::kKeyRightAlt;
    LockMode lock_mode = LockMode::Ctrl;
    surface::NoticeKeyMode notice_mode = surface::NoticeKeyMode::Off;
};

// What one key transition leads to: at most two events, and whether the key is kept from the
// application in front.
struct HookDecision {
    std::vector<KeyEvent> events;
    bool swallow = false;
    bool looked_at = false;  // false: passed on untouched (injected, or AltGr's fake Left Ctrl)
};

// The hook's decision for one key: a pure function of (state, key, time, flags); updates `state`.
HookDecision decide_key(HookState& state, const KeyInput& key, core::MonoTime now, const HookFlags& flags);

// The hands-free toggle as a command rather than the lock key's taps (for a talk key that comes from a
// compositor binding or a desktop shortcut): with nothing recording and the talk key up, a Start in
// hands-free; while a hands-free zib records, a Finish; else nothing. Updates `state` as the taps would.
HookDecision decide_hands_free(HookState& state, const HookFlags& flags);

// The keys a platform that must reserve keys ahead (X11 grabs) should keep from other applications now:
// Esc while recording; Enter and Esc (and digits 1-9 with WithDigits) while a notice takes keys.
std::vector<std::uint32_t> keys_to_swallow(const HookFlags& flags);

// The flags as they are now.
HookFlags current_hook_flags();

// The hook procedure: stamps last_key_down_ms on key-downs, decides under the hook state's lock, sends
// the events. Returns whether the key is swallowed. Never waits; keyboard thread.
bool low_level_key_hook(const KeyInput& key);

// The hands-free toggle under the hook state's lock, its events sent. Never waits; any thread.
void hands_free_hook();

// Sends on the hook's channel; nothing while the slot is empty; a gone receiver is ignored.
void send_key_event(KeyEvent event);

// Puts the sender in the hook's slot when it is empty (a later call drops its sender), then starts the
// detached thread "keyboard" running the platform keyboard, which lives as long as the platform keyboard
// runs (the process's life) and holds it through its own handle. When the keyboard can't start, logs
// "keyboard: couldn't install the hook" and the thread ends. Ends the program ("keyboard thread") when
// the thread can't be started.
void spawn_keyboard_thread(KeyEventSender sender);

// Asks the platform keyboard to bring its reserved keys in line with keys_to_swallow() now (call after
// changing recording_flag or notice_key_mode). Any thread.
void refresh_key_swallowing();

// Sets notice_key_mode and brings the reserved keys in line with it (the notice slot's key mode hook).
// Any thread.
void set_notice_key_mode(surface::NoticeKeyMode mode);

}  // namespace tovik::dictation
