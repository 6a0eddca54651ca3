/*
 * Turns raw input_event bytes into key transitions, and key events back into records to write.
 * Bytes are cut into records by feed, and take gathers key records into a frame that is compared
 * with the set of held keys once its SYN_REPORT arrives. That set is shared with resync and
 * release_all, which release keys without a record from the device. One key table serves both
 * directions.
 */
#include "platform/evdev_stream.h"

#include <array>
#include <cstring>
#include <utility>

#include "platform/key_codes.h"

namespace tovik::platform {

namespace {

// Linux key code → program key code, for the keys of a common keyboard.
constexpr std::pair<std::uint16_t, std::uint32_t> kKeys[] = {
    {1, kKeyEsc},
    {2, '1'},
    {3, '2'},
    {4, '3'},
    {5, '4'},
    {6, '5'},
    {7, '6'},
    {8, '7'},
    {9, '8'},
    {10, '9'},
    {11, '0'},
    {12, 0xBD},  // minus
    {13, 0xBB},  // equal
    {14, 0x08},  // backspace
    {15, 0x09},  // tab
    {16, 'Q'},
    {17, 'W'},
    {18, 'E'},
    {19, 'R'},
    {20, 'T'},
    {21, 'Y'},
    {22, 'U'},
    {23, 'I'},
    {24, 'O'},
    {25, 'P'},
    {26, 0xDB},  // left brace
    {27, 0xDD},  // right brace
    {28, kKeyEnter},
    {29, kKeyLeftCtrl},
    {30, 'A'},
    {31, 'S'},
    {32, 'D'},
    {33, 'F'},
    {34, 'G'},
    {35, 'H'},
    {36, 'J'},
    {37, 'K'},
    {38, 'L'},
    {39, 0xBA},  // semicolon
    {40, 0xDE},  // apostrophe
    {41, 0xC0},  // grave
    {42, kKeyLeftShift},
    {43, 0xDC},  // backslash
    {44, 'Z'},
    {45, 'X'},
    {46, 'C'},
    {47, 'V'},
    {48, 'B'},
    {49, 'N'},
    {50, 'M'},
    {51, 0xBC},  // comma
    {52, 0xBE},  // dot
    {53, 0xBF},  // slash
    {54, kKeyRightShift},
    {56, 0xA4},  // left alt
    {57, 0x20},  // space
    {58, 0x14},  // caps lock
    {59, 0x70},  // F1 ... F10
    {60, 0x71},
    {61, 0x72},
    {62, 0x73},
    {63, 0x74},
    {64, 0x75},
    {65, 0x76},
    {66, 0x77},
    {67, 0x78},
    {68, 0x79},
    {87, 0x7A},       // F11
    {88, 0x7B},       // F12
    {96, kKeyEnter},  // keypad enter
    {97, kKeyRightCtrl},
    {100, kKeyRightAlt},
    {102, 0x24},  // home
    {103, 0x26},  // up
    {104, 0x21},  // page up
    {105, 0x25},  // left
    {106, 0x27},  // right
    {107, 0x23},  // end
    {108, 0x28},  // down
    {109, 0x22},  // page down
    {110, 0x2D},  // insert
    {111, 0x2E},  // delete
    {125, 0x5B},  // left meta
    {126, 0x5C},  // right meta
    {127, 0x5D},  // compose (menu)
};

// The type starts at byte 16, after the two 8-byte time words. Copying with memcpy lets p point
// anywhere in a buffer, whatever its alignment.
InputRecord decode(const std::uint8_t* p) {
    InputRecord r;
    std::memcpy(&r.type, p + 16, sizeof r.type);
    std::memcpy(&r.code, p + 18, sizeof r.code);
    std::memcpy(&r.value, p + 20, sizeof r.value);
    return r;
}

}  // namespace

std::string encode_input_record(const InputRecord& record) {
    std::array<char, kInputEventSize> bytes{};
    std::memcpy(bytes.data() + 16, &record.type, sizeof record.type);
    std::memcpy(bytes.data() + 18, &record.code, sizeof record.code);
    std::memcpy(bytes.data() + 20, &record.value, sizeof record.value);
    return std::string(bytes.data(), bytes.size());
}

std::uint32_t vk_of_linux_key(std::uint16_t code) {
    // A linear scan; 0 is the answer for an unknown key, so no table entry may map to 0.
    for (const auto& [linux_code, vk] : kKeys)
        if (linux_code == code) return vk;
    return 0;
}

std::uint16_t linux_key_of_vk(std::uint32_t vk) {
    // The generic modifiers are settled before the table is searched: 42, 29 and 56 are the
    // left-hand keys.
    if (vk == kKeyShift) return 42;
    if (vk == kKeyCtrl) return 29;
    if (vk == 0x12) return 56;  // Alt
    // The first match wins, so table order matters: Enter stands at 28 and 96, and gives 28.
    for (const auto& [linux_code, program_vk] : kKeys)
        if (program_vk == vk) return linux_code;
    return 0;
}

std::vector<std::uint16_t> typeable_linux_keys() {
    std::vector<std::uint16_t> keys;
    for (const auto& [linux_code, vk] : kKeys) keys.push_back(linux_code);
    return keys;
}

void EvdevKeyStream::take(const InputRecord& r, std::vector<KeyTransition>& out) {
    if (r.type == kEvSyn && r.code == kSynDropped) {
        // The gathered frame may lack events, so it is thrown away. The held keys stay as they
        // were until resync corrects them.
        dropping_ = true;
        resync_ = true;
        frame_.clear();
        return;
    }
    if (r.type == kEvSyn && r.code == kSynReport) {
        if (dropping_) {
            // This report only ends the lost stretch and yields no transitions; resync_ stays set
            // until the caller has called resync.
            dropping_ = false;
            frame_.clear();
            return;
        }
        for (const auto& key : frame_) {
            const bool down = key.value == 1;
            // The test also updates the held set: insert reports false for a key already down,
            // erase gives 0 for one not down. Two presses of 30 in a row therefore give one
            // transition.
            if (down ? !down_.insert(key.code).second : down_.erase(key.code) == 0) continue;
            out.push_back(KeyTransition{vk_of_linux_key(key.code), key.code, down, false});
        }
        frame_.clear();
        return;
    }
    // Value 1 is a press and 0 a release; auto-repeat comes as 2 and stops here.
    if (dropping_ || r.type != kEvKey || (r.value != 0 && r.value != 1)) return;
    // Keys without a program code never enter the held set, so no later release carries code 0.
    if (vk_of_linux_key(r.code) == 0) return;
    // The cap bounds memory when a stream sends keys without ever ending the frame.
    if (frame_.size() < 256) frame_.push_back(r);
}

std::vector<KeyTransition> EvdevKeyStream::feed(std::span<const std::uint8_t> bytes) {
    std::vector<KeyTransition> out;
    while (!bytes.empty()) {
        // A record split between reads is completed in partial_ first. With 30 bytes, 24 are
        // decoded in place and 6 kept; the next 24 bytes give 18 to finish that record and leave 6
        // again.
        if (!partial_.empty() || bytes.size() < kInputEventSize) {
            const std::size_t want = kInputEventSize - partial_.size();
            const std::size_t n = std::min(want, bytes.size());
            partial_.insert(partial_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
            bytes = bytes.subspan(n);
            if (partial_.size() == kInputEventSize) {
                take(decode(partial_.data()), out);
                partial_.clear();
            }
            continue;
        }
        take(decode(bytes.data()), out);
        bytes = bytes.subspan(kInputEventSize);
    }
    return out;
}

std::vector<KeyTransition> EvdevKeyStream::resync(const std::set<std::uint16_t>& held) {
    std::vector<KeyTransition> out;
    // Erasing while walking needs the iterator that erase returns. With 29 and 30 down and 30 and
    // 42 held, 29 is released, 30 stays and 42 is added silently below.
    for (auto it = down_.begin(); it != down_.end();) {
        if (held.contains(*it)) {
            ++it;
            continue;
        }
        out.push_back(KeyTransition{vk_of_linux_key(*it), *it, false, false});
        it = down_.erase(it);
    }
    for (auto code : held)
        if (vk_of_linux_key(code) != 0) down_.insert(code);
    resync_ = false;
    return out;
}

std::vector<KeyTransition> EvdevKeyStream::release_all() {
    std::vector<KeyTransition> out;
    for (auto code : down_) out.push_back(KeyTransition{vk_of_linux_key(code), code, false, false});
    // Emptying the set makes a second call return nothing.
    down_.clear();
    frame_.clear();
    return out;
}

std::vector<InputRecord> uinput_records(std::span<const KeyEvent> events) {
    std::vector<InputRecord> records;
    for (const auto& event : events) {
        const std::uint16_t code = linux_key_of_vk(event.vk);
        // Skipping here leaves out the report as well, so an unknown key adds no empty frame.
        if (code == 0) continue;
        records.push_back({kEvKey, code, event.up ? 0 : 1});
        // A report after each event keeps a press and its release in separate frames, in order:
        // Ctrl+V, four events, becomes eight records.
        records.push_back({kEvSyn, kSynReport, 0});
    }
    return records;
}

}  // namespace tovik::platform
