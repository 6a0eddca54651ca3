/*
 * Checks the Linux keyboard path in both directions without a real device. Key records are encoded
 * to bytes, fed to the stream decoder in pieces, and the transitions that come out are compared
 * with the expected ones. The decoder keeps the held keys and the unfinished frame between calls,
 * so each test starts with its own stream object. The other tests cover the key code tables, the
 * records made for uinput, and the errors given when no device can be used.
 */
#include "platform/evdev_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/key_codes.h"
#include "platform/linux/input_uinput.h"
#include "platform/linux/keyboard_evdev.h"

namespace tovik::platform {
namespace {

// Linux key codes used below.
constexpr std::uint16_t kEsc = 1, kLeftCtrl = 29, kA = 30, kV = 47, kRightAlt = 100, kMute = 113;
constexpr std::uint16_t kMscScan = 4;  // EV_MSC's MSC_SCAN, which keyboards send before each key

// A stream as a keyboard sends it: each key is MSC_SCAN, EV_KEY, SYN_REPORT, with the time filled in.
std::string stream(std::initializer_list<InputRecord> records) {
    std::string bytes;
    std::uint64_t usec = 1000;
    for (const auto& r : records) {
        // The encoder leaves the time zero, so the first 16 bytes are overwritten: 8 for the
        // seconds, 8 for the microseconds. The decoder thus meets nonzero bytes there, as it would
        // from a kernel.
        std::string one = encode_input_record(r);
        const std::uint64_t sec = 1700000000, micro = usec++;
        std::memcpy(one.data(), &sec, 8);
        std::memcpy(one.data() + 8, &micro, 8);
        bytes += one;
    }
    return bytes;
}

InputRecord key(std::uint16_t code, std::int32_t value) { return {kEvKey, code, value}; }
// EV_MSC as a type and MSC_SCAN as a code are both 4, so the constant stands in the type field
// here and the literal in the code field.
InputRecord scan(std::int32_t value) { return {kMscScan, 4, value}; }
InputRecord report() { return {kEvSyn, kSynReport, 0}; }
InputRecord dropped() { return {kEvSyn, kSynDropped, 0}; }

// Cuts the bytes without regard to record borders, so the decoder has to keep a partial record
// between calls. With 24 bytes and a piece of 7 the calls get 7, 7, 7 and 3 bytes. The piece must
// not be 0, or the loop would not move on.
std::vector<KeyTransition> feed_all(EvdevKeyStream& s, const std::string& bytes, std::size_t piece) {
    std::vector<KeyTransition> out;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        const auto n = std::min(piece, bytes.size() - at);
        auto got = s.feed({reinterpret_cast<const std::uint8_t*>(bytes.data()) + at, n});
        out.insert(out.end(), got.begin(), got.end());
    }
    return out;
}

// Leaves out the scan code, which has its own test. The defaulted comparison lets whole vectors be
// compared.
struct Seen {
    std::uint32_t vk;
    bool down;
    bool operator==(const Seen&) const = default;
};

// Also checks on the way that no transition from the stream is marked as injected.
std::vector<Seen> seen(const std::vector<KeyTransition>& keys) {
    std::vector<Seen> out;
    for (const auto& k : keys) {
        EXPECT_FALSE(k.injected);
        out.push_back({k.vk, k.down});
    }
    return out;
}

TEST(EvdevKeyStream, RecordedStreams) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<Seen> keys;
    };
    // A value of 1 is a press, 0 a release and 2 an auto-repeat, and only a change of the held
    // state comes out. In the case of lost events, the right Alt press is complete. The A press is
    // still waiting for its report when the drop comes, so it goes, and so does Esc before the
    // next report. V comes after that report and counts.
    const Case cases[] = {
        {"talk key held with auto-repeat",
         stream({scan(0x700e6), key(kRightAlt, 1), report(), key(kRightAlt, 2), report(), key(kRightAlt, 2), report(),
                 scan(0x700e6), key(kRightAlt, 0), report()}),
         {{kKeyRightAlt, true}, {kKeyRightAlt, false}}},
        {"Esc while talking",
         stream({key(kRightAlt, 1), report(), key(kEsc, 1), report(), key(kEsc, 0), report(), key(kRightAlt, 0),
                 report()}),
         {{kKeyRightAlt, true}, {kKeyEsc, true}, {kKeyEsc, false}, {kKeyRightAlt, false}}},
        {"double tap of Ctrl, two keys in one frame",
         stream({key(kLeftCtrl, 1), report(), key(kLeftCtrl, 0), key(kA, 1), report(), key(kA, 0), report()}),
         {{kKeyLeftCtrl, true}, {kKeyLeftCtrl, false}, {'A', true}, {'A', false}}},
        {"keys the program has no code for are left out",
         stream({key(kMute, 1), report(), key(kMute, 0), report()}),
         {}},
        {"a frame not yet ended gives nothing", stream({key(kV, 1)}), {}},
        {"a release of a key never pressed, a second press",
         stream({key(kV, 0), report(), key(kA, 1), report(), key(kA, 1), report()}),
         {{'A', true}}},
        {"events lost: the frame is discarded up to the next report",
         stream({key(kRightAlt, 1), report(), key(kA, 1), dropped(), key(kEsc, 1), report(), key(kV, 1), report()}),
         {{kKeyRightAlt, true}, {'V', true}}},
        {"odd values are no key transitions", stream({key(kA, 7), report(), key(kA, -1), report()}), {}},
    };
    for (const auto& c : cases) {
        // One byte at a time splits each record everywhere, 7 moves the cut from record to record,
        // the event size matches the records, and 4096 takes a whole case at once. The result must
        // not depend on the cut.
        for (std::size_t piece : {std::size_t{1}, std::size_t{7}, kInputEventSize, std::size_t{4096}}) {
            EvdevKeyStream s;
            EXPECT_EQ(seen(feed_all(s, c.bytes, piece)), c.keys) << c.name << " in pieces of " << piece;
        }
    }
}

TEST(EvdevKeyStream, ScanCodeIsTheLinuxKeyCode) {
    EvdevKeyStream s;
    const std::string bytes = stream({key(kRightAlt, 1), report()});
    auto keys = s.feed({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    ASSERT_EQ(keys.size(), 1u);
    // The scan field holds the key code of the EV_KEY record, not a value from an MSC_SCAN record:
    // this stream has none.
    EXPECT_EQ(keys[0].scan, kRightAlt);
}

// After lost events the held keys are read from the device: a key let go meanwhile is released, a key
// pressed meanwhile is held without a press (its release then comes through).
TEST(EvdevKeyStream, ResyncAfterLostEvents) {
    EvdevKeyStream s;
    // Two keys are held when the drop arrives, so both presses have already been given out.
    const std::string before = stream({key(kRightAlt, 1), report(), key(kLeftCtrl, 1), report(), dropped()});
    EXPECT_EQ(seen(feed_all(s, before, 4096)), (std::vector<Seen>{{kKeyRightAlt, true}, {kKeyLeftCtrl, true}}));
    EXPECT_TRUE(s.needs_resync());
    // The device now holds Ctrl and A. Right Alt is missing from that list and is released, Ctrl
    // stays as it was, and A is taken as held without a transition.
    EXPECT_EQ(seen(s.resync({kLeftCtrl, kA})), (std::vector<Seen>{{kKeyRightAlt, false}}));
    EXPECT_FALSE(s.needs_resync());
    // The leading report ends the frame that the loss cut into, so the releases after it count. A
    // gives its release only because the resync noted it as held.
    const std::string after = stream({report(), key(kA, 0), report(), key(kLeftCtrl, 0), report()});
    EXPECT_EQ(seen(feed_all(s, after, 4096)), (std::vector<Seen>{{'A', false}, {kKeyLeftCtrl, false}}));
}

TEST(EvdevKeyStream, UnpluggedDeviceReleasesItsKeys) {
    EvdevKeyStream s;
    // The V press has no report after it, so it never became a held key and gets no release. The
    // second call finds nothing left to release.
    feed_all(s, stream({key(kRightAlt, 1), report(), key(kV, 1)}), 4096);
    EXPECT_EQ(seen(s.release_all()), (std::vector<Seen>{{kKeyRightAlt, false}}));
    EXPECT_TRUE(s.release_all().empty());
}

TEST(EvdevKeys, CodesBothWays) {
    for (auto code : typeable_linux_keys()) {
        const std::uint32_t vk = vk_of_linux_key(code);
        ASSERT_NE(vk, 0u) << code;
        // Two Linux keys share the code for Enter, and the way back can give only one of them, so
        // 96 can't return to itself.
        if (code != 96) {  // keypad Enter types as Enter
            EXPECT_EQ(linux_key_of_vk(vk), code) << code;
        }
    }
    // The codes for Ctrl and Shift without a side go to the left keys. In both directions 0 means
    // that there is no matching key.
    EXPECT_EQ(linux_key_of_vk(kKeyCtrl), kLeftCtrl);
    EXPECT_EQ(linux_key_of_vk(kKeyShift), 42);
    EXPECT_EQ(linux_key_of_vk(kKeyMarker), 0);
    EXPECT_EQ(vk_of_linux_key(0), 0u);
}

// Ctrl+V through uinput: each key its own frame; keys without a code are left out.
TEST(Uinput, RecordsOfThePasteKeys) {
    // In a KeyEvent true means that the key goes up, the reverse of the record's value: {0x11,
    // false} becomes a Ctrl record with value 1. The marker key leaves neither a record nor an
    // empty frame, so five events give four frames of two records.
    const KeyEvent keys[] = {{0x11, false}, {'V', false}, {kKeyMarker, false}, {'V', true}, {0x11, true}};
    const std::vector<InputRecord> want{key(kLeftCtrl, 1), report(), key(kV, 1),        report(),
                                        key(kV, 0),        report(), key(kLeftCtrl, 0), report()};
    EXPECT_EQ(uinput_records(keys), want);
    const std::string bytes = encode_input_record(key(kV, 1));
    ASSERT_EQ(bytes.size(), kInputEventSize);
    EXPECT_EQ(bytes.substr(0, 16), std::string(16, '\0'));  // the kernel stamps the time
}

// Without readable keyboards or a writable uinput device the routes say why rather than wait or fail
// silently (this machine has neither device: a folder of files that aren't devices stands in).
TEST(EvdevDevices, NoDeviceIsAClearError) {
    const std::string folder = ::testing::TempDir() + "tovik-input";
    std::filesystem::create_directories(folder);
    // The file can be opened, so being readable is not enough: it must also turn out to be a
    // keyboard.
    std::ofstream(folder + "/event0") << "not a device";
    EXPECT_FALSE(linux_desktop::evdev_keyboard_readable(folder));
    EXPECT_FALSE(linux_desktop::evdev_keyboard_readable(folder + "/missing"));
    linux_desktop::EvdevKeyboard keyboard(folder);
    // The run has to come back with an error instead of waiting for keys, or the test would hang
    // here.
    auto ran = keyboard.run([](const KeyTransition&) { return false; }, [] { return std::vector<std::uint32_t>{}; });
    ASSERT_FALSE(ran.has_value());
    EXPECT_EQ(ran.error(), "no keyboard in /dev/input can be read");

    // Nothing was created under this name, so opening it fails. Only the start of the error is
    // compared, since the reason after "open: " is left free.
    EXPECT_FALSE(linux_desktop::uinput_writable(folder + "/uinput"));
    linux_desktop::UinputInput input(folder + "/uinput");
    const KeyEvent keys[] = {{0x11, false}, {'V', false}, {'V', true}, {0x11, true}};
    auto sent = input.send_keys(keys);
    ASSERT_FALSE(sent.has_value());
    EXPECT_TRUE(sent.error().starts_with("Tovik can't use /dev/uinput (open: ")) << sent.error();
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tovik::platform
