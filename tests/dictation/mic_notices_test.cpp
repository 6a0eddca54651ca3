/*
 * Tests the notices about microphones: those that ask the user to solve a problem and those that
 * report a change of mic. The request functions only build a NoticeRequest from the kind, the mic
 * in use and the connected mics, so most checks read its fields without showing it. One test runs
 * a button's action and follows it into the saved settings and on to the next notice.
 */
#include "dictation/mic_notices.h"

#include <gtest/gtest.h>

#include "dictation/recording_app.h"

#include "dictation/mic_problem.h"
#include "settings/store.h"
#include "support/test_support.h"

namespace tovik::dictation {
namespace {

using surface::NoticeKind;
using surface::NoticePlacement;
using surface::NoticeRequest;

struct Entry {
    std::string label;
    std::string note;
    bool enabled;
    bool action;
    bool operator==(const Entry&) const = default;
};

// Reduces a button's choices to values that can be compared. An action is a function and has no
// useful equality, so an entry keeps just whether one is set.
std::vector<Entry> entries(const surface::NoticeRequestButton& b) {
    std::vector<Entry> out;
    for (const auto& c : b.choices) out.push_back({c.label, c.note, c.enabled, static_cast<bool>(c.action)});
    return out;
}

class MicNotices : public test::DataDirTest {};

TEST_F(MicNotices, ProblemNoticesByKind) {
    test::RecordingApp rec;
    struct Case {
        MicProblem kind;
        const char* title;
        const char* detail;
        const char* icon;
        std::vector<std::string> buttons;
    };
    const Case cases[] = {
        {MicProblem::Blocked,
         "Tovik can't hear you",
         "Microphone access is off, so your next zib won't work.",
         "mic-off",
         {"Open Settings", "Not now"}},
        {MicProblem::NoMic,
         "No mic found",
         "Plug one in, or check it's turned on in Sound settings.",
         "mic-off",
         {"Open sound settings", "Not now"}},
        {MicProblem::Busy,
         "No sound from USB",
         "Another app is using it. Close that app, or switch mics.",
         "mic",
         {"Try again", "Switch mic"}},
        {MicProblem::Lost,
         "No sound from USB",
         "It went away while you talked. Check it's plugged in, or switch mics.",
         "mic",
         {"Try again", "Switch mic"}},
        {MicProblem::Silent,
         "No sound from USB",
         "Nothing came through, so Tovik closed it. Check it's on, or switch mics.",
         "mic",
         {"Try again", "Switch mic"}},
    };
    for (const auto& c : cases) {
        // Built-in is a second mic to switch to, so the last three kinds offer "Switch mic".
        // Without another mic that button has a different label. The mic's name goes into the
        // title for these kinds, but not for Blocked and NoMic.
        const NoticeRequest r = mic_problem_request(rec.app, rec.app, c.kind, "USB", {"Built-in", "USB"});
        EXPECT_EQ(r.title, c.title);
        EXPECT_EQ(r.detail, c.detail);
        EXPECT_EQ(r.icon, c.icon);
        EXPECT_TRUE(r.waits);
        EXPECT_EQ(r.kind, NoticeKind::Asks);
        EXPECT_EQ(r.placement, NoticePlacement::AtCursor);
        std::vector<std::string> labels;
        for (const auto& b : r.buttons) labels.push_back(b.label);
        EXPECT_EQ(labels, c.buttons) << c.title;
    }
}

TEST_F(MicNotices, SwitchListOrSoundSettings) {
    test::RecordingApp rec;
    // USB is the mic that failed. It moves behind the other mics and stays visible as "silent",
    // but disabled and without an action, so it can't be picked again. Sound settings closes the
    // list.
    NoticeRequest r = mic_problem_request(rec.app, rec.app, MicProblem::Silent, "USB", {"Built-in", "USB", "Headset"});
    // The checks below index the second button, so a wrong count has to stop the test here.
    ASSERT_EQ(r.buttons.size(), 2u);
    EXPECT_EQ(r.buttons[1].list_title, "Pick a mic");
    // This button opens the list, so it has no action of its own; the choices carry the actions.
    EXPECT_FALSE(r.buttons[1].action);
    EXPECT_EQ(entries(r.buttons[1]), (std::vector<Entry>{{"Built-in", "", true, true},
                                                         {"Headset", "", true, true},
                                                         {"USB", "silent", false, false},
                                                         {"Sound settings", "", true, true}}));
    // The system default in use: no "silent" entry.
    r = mic_problem_request(rec.app, rec.app, MicProblem::Busy, "", {"Built-in"});
    EXPECT_EQ(r.title, "No sound from your mic");
    EXPECT_EQ(entries(r.buttons[1]),
              (std::vector<Entry>{{"Built-in", "", true, true}, {"Sound settings", "", true, true}}));
    // No other device (or none readable): a plain "Sound settings" button.
    for (const auto& mics : {std::vector<std::string>{}, std::vector<std::string>{"USB", "USB"}}) {
        // A list that holds just the mic in use, even twice, counts as no other mic. The button
        // then has no list and needs an action of its own.
        r = mic_problem_request(rec.app, rec.app, MicProblem::Lost, "USB", mics);
        ASSERT_EQ(r.buttons.size(), 2u);
        EXPECT_EQ(r.buttons[1].label, "Sound settings");
        EXPECT_TRUE(r.buttons[1].choices.empty());
        EXPECT_TRUE(r.buttons[1].action);
    }
}

TEST_F(MicNotices, PickingAMicSavesItAndSaysSo) {
    test::RecordingApp rec;
    NoticeRequest r = mic_problem_request(rec.app, rec.app, MicProblem::Silent, "", {"Headset"});
    // Runs the action as a click would. The mic in use is the system default, given as an empty
    // name, so there is no disabled entry and index 0 is Headset.
    r.buttons[1].choices[0].action();
    EXPECT_EQ(settings::current_config().mic, "Headset");
    // The new notice comes after the event to the main window. Its hint names Right Alt because
    // the talk key is still the one from the default settings.
    EXPECT_EQ(rec.take(), (std::vector<std::string>{"emit main history-changed null",
                                                    "notice pointer Now using Headset / Hold Right Alt and speak"}));
}

TEST_F(MicNotices, ChangedNotices) {
    // The first argument tells whether the old mic went away. With true the title names it; with
    // false the notice names just the new one. Unlike a problem notice, this one sits at the top
    // and doesn't wait for an answer.
    NoticeRequest r = mic_changed_request(true, "USB", "Built-in");
    EXPECT_EQ(r.title, "USB disconnected");
    EXPECT_EQ(r.detail, "Switched to Built-in.");
    EXPECT_EQ(r.placement, NoticePlacement::Top);
    EXPECT_FALSE(r.waits);
    r = mic_changed_request(false, "USB", "Headset");
    EXPECT_EQ(r.title, "Microphone changed");
    EXPECT_EQ(r.detail, "Now using Headset");
    EXPECT_EQ(r.icon, "mic");
    EXPECT_TRUE(r.buttons.empty());
}

}  // namespace
}  // namespace tovik::dictation
