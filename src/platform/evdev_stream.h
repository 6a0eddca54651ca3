// Keys from a Linux input device's event stream (the kernel's input_event records as read from
// /dev/input/event*), and the records that type keys through /dev/uinput: pure, fed with bytes, so the
// same logic runs on recorded streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/input.h"
#include "platform/keyboard.h"

namespace tovik::platform {

// One input_event record on 64-bit Linux: the time (two 8-byte words), type, code and value.
inline constexpr std::size_t kInputEventSize = 24;
inline constexpr std::uint16_t kEvSyn = 0x00;
inline constexpr std::uint16_t kEvKey = 0x01;
inline constexpr std::uint16_t kSynReport = 0;
inline constexpr std::uint16_t kSynDropped = 3;

struct InputRecord {
    std::uint16_t type = 0;
    std::uint16_t code = 0;
    std::int32_t value = 0;
    bool operator==(const InputRecord&) const = default;
};

// The record as the kernel lays it out (the time left zero: the kernel stamps written events).
std::string encode_input_record(const InputRecord& record);

// The program's key code (platform/key_codes.h) of a Linux key code (KEY_*); 0 for a key it has none for.
std::uint32_t vk_of_linux_key(std::uint16_t code);
// The Linux key code of a program key code (the generic Shift, Ctrl and Alt give the left ones); 0 for
// none.
std::uint16_t linux_key_of_vk(std::uint32_t vk);
// Every Linux key code that linux_key_of_vk gives, for a device that declares its keys.
std::vector<std::uint16_t> typeable_linux_keys();

// One device's stream. Key transitions come out once the frame that holds them ends (SYN_REPORT);
// auto-repeats are dropped, and so are a press of a key already down and a release of a key not down.
// After the kernel dropped events (SYN_DROPPED) everything up to the next SYN_REPORT is discarded and
// needs_resync() says so: the caller reads which keys are held and calls resync().
class EvdevKeyStream {
public:
    // Takes the next bytes, in pieces of any size; returns the transitions completed by them.
    std::vector<KeyTransition> feed(std::span<const std::uint8_t> bytes);
    bool needs_resync() const { return resync_; }
    // Brings the held keys in line with the device's (Linux key codes): a key no longer held is
    // released; a key pressed while events were lost is taken as held without a press (a talk key's
    // press seen late would start a recording the user didn't ask for).
    std::vector<KeyTransition> resync(const std::set<std::uint16_t>& held);
    // The device went away: releases of every key it held.
    std::vector<KeyTransition> release_all();

private:
    void take(const InputRecord& record, std::vector<KeyTransition>& out);

    std::vector<std::uint8_t> partial_;
    std::vector<InputRecord> frame_;
    std::set<std::uint16_t> down_;
    bool dropping_ = false;
    bool resync_ = false;
};

// The records that send the keys through a uinput device: each key event followed by SYN_REPORT. Keys
// with no Linux key code are left out.
std::vector<InputRecord> uinput_records(std::span<const KeyEvent> events);

}  // namespace tovik::platform
