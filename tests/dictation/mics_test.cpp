/*
 * Tests the watch that notices when the mic in effect changes. One mic_watch_pass sleeps 2 s,
 * works out the mic's name from settings and devices, and compares it with the name from the pass
 * before. If they differ, it sleeps 500 ms and reads again, so that a short dropout isn't
 * reported. A change that lasts updates the kept name, is logged and sent to the main window, and
 * with the beta features on can also give a notice. The sleep is passed in, so no test really
 * waits.
 */
#include "dictation/mics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dictation/keyboard.h"
#include "dictation/recording_app.h"
#include "settings/store.h"
#include "support/test_support.h"

namespace tovik::dictation {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Devices = std::vector<std::string>;

// One scenario: the devices at the 2 s poll, then at the read 500 ms later.
struct Scenario {
    const char* name;
    std::string configured;
    bool beta;
    // The name kept from the pass before, which the pass changes in place. Empty means there was
    // no mic.
    std::string prev;
    Devices poll_devices;
    std::optional<std::string> poll_default;
    Devices settle_devices;
    std::optional<std::string> settle_default;
    bool reported;
    std::string new_prev;
    std::vector<std::string> lines;
    const char* log;  // nullptr: nothing logged
};

// In the first scenario USB is kept, but the poll finds Built-in alone and so does the second
// read, so the pass reports it and keeps Built-in. In the blip the poll also gives Built-in, but
// the second read gives USB, equal to the kept name, so nothing happens. A notice needs both an
// old and a new name, so the first device and the last one give none. The "\n" in some log texts
// makes sure that the note about a disconnected mic doesn't follow.
const Scenario kScenarios[] = {
    {"configured USB mic unplugged",
     "USB",
     true,
     "USB",
     {"Built-in"},
     "Built-in",
     {"Built-in"},
     "Built-in",
     true,
     "Built-in",
     {"emit main mics-changed null", "notice pointer USB disconnected / Switched to Built-in."},
     "default input changed (the last one was disconnected)"},
    {"mic changed in settings to another connected device",
     "USB",
     true,
     "Built-in",
     {"Built-in", "USB"},
     "Built-in",
     {"Built-in", "USB"},
     "Built-in",
     true,
     "USB",
     {"emit main mics-changed null", "notice pointer Microphone changed / Now using USB"},
     "default input changed\n"},
    {"a blip: missing at the poll, back 500 ms later",
     "USB",
     true,
     "USB",
     {"Built-in"},
     "Built-in",
     {"Built-in", "USB"},
     "Built-in",
     false,
     "USB",
     {},
     nullptr},
    {"last device removed: no notice",
     "",
     true,
     "Built-in",
     {},
     std::nullopt,
     {},
     std::nullopt,
     true,
     "",
     {"emit main mics-changed null"},
     "default input changed (the last one was disconnected)"},
    {"first device plugged in: no notice",
     "",
     true,
     "",
     {"USB"},
     "USB",
     {"USB"},
     "USB",
     true,
     "USB",
     {"emit main mics-changed null"},
     "default input changed\n"},
    {"a second mic that is neither configured nor default changes nothing",
     "",
     true,
     "Built-in",
     {"Built-in", "USB"},
     "Built-in",
     {"Built-in", "USB"},
     "Built-in",
     false,
     "Built-in",
     {},
     nullptr},
    {"without the beta: log and event only",
     "USB",
     false,
     "USB",
     {"Built-in"},
     "Built-in",
     {"Built-in"},
     "Built-in",
     true,
     "Built-in",
     {"emit main mics-changed null"},
     "default input changed (the last one was disconnected)"},
};

using MicWatch = test::DataDirTest;

TEST_F(MicWatch, Scenarios) {
    for (const auto& s : kScenarios) {
        SCOPED_TRACE(s.name);
        // The log is searched for a text further down, so lines from the scenario before have to
        // be gone.
        std::filesystem::remove(data() / "tovik.log");
        settings::modify_config([&](settings::Config& c) {
            c.mic = s.configured;
            c.betaFeatures = s.beta;
            return true;
        });
        test::RecordingApp rec;
        fakes_.audio->set_devices(s.poll_devices, s.poll_default);
        std::vector<std::chrono::milliseconds> sleeps;
        // Returns at once. The 500 ms sleep is the settling time, so the second set of devices is
        // put in place there, just before the second read; the 2 s sleep changes nothing.
        auto sleep = [&](std::chrono::milliseconds d) {
            sleeps.push_back(d);
            if (d == 500ms) fakes_.audio->set_devices(s.settle_devices, s.settle_default);
        };
        std::string prev = s.prev;
        EXPECT_EQ(mic_watch_pass(*rec.app, *rec.app, prev, sleep), s.reported);
        EXPECT_EQ(prev, s.new_prev);
        EXPECT_EQ(rec.take(), s.lines);
        // A scenario that logs nothing may leave no file, so a missing one is read as an empty
        // log.
        std::string log = std::filesystem::exists(data() / "tovik.log") ? read(data() / "tovik.log") : "";
        if (s.log)
            EXPECT_THAT(log, HasSubstr(s.log));
        else
            EXPECT_EQ(log.find("default input changed"), std::string::npos);
    }
}

TEST_F(MicWatch, WaitsWhileAZibRecords) {
    test::RecordingApp rec;
    fakes_.audio->set_devices(Devices{"USB"}, "USB");
    // While this flag is set, the pass goes on sleeping 2 s at a time without looking at the mics.
    // It doesn't return in between, which is why the sleep itself has to clear the flag.
    recording_flag = true;
    int sleeps = 0;
    auto sleep = [&](std::chrono::milliseconds) {
        if (++sleeps == 3) recording_flag = false;  // the zib ends during the third sleep
    };
    std::string prev = "Built-in";
    EXPECT_TRUE(mic_watch_pass(*rec.app, *rec.app, prev, sleep));
    EXPECT_EQ(sleeps, 4);  // 2 s, 2 s, 2 s while recording, then 500 ms
    EXPECT_EQ(prev, "USB");
}

TEST_F(MicWatch, EffectiveName) {
    fakes_.audio->set_devices(Devices{"Built-in", "USB"}, "Built-in");
    EXPECT_EQ(effective_mic_name(), "Built-in");
    settings::modify_config([](settings::Config& c) {
        c.mic = "USB";
        return true;
    });
    EXPECT_EQ(effective_mic_name(), "USB");
    // Without a readable device list the configured USB can't be found, so the default's name is
    // used. With no default either, the name is empty.
    fakes_.audio->set_devices(std::unexpected(platform::AudioError{platform::AudioError::Kind::Failed, "no server"}),
                              "Built-in");
    EXPECT_EQ(effective_mic_name(), "Built-in");
    fakes_.audio->set_devices(Devices{}, std::nullopt);
    EXPECT_EQ(effective_mic_name(), "");
}

}  // namespace
}  // namespace tovik::dictation
