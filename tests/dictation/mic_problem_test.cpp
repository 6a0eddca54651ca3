/*
 * Tests how a failure to open or hear a mic is sorted into a MicProblem and then shown.
 * classify_mic_error picks the kind, the text functions name it for the page, the log and the
 * user, and show_mic_problem puts it on the chip or, with the beta features on, in a notice. The
 * recording app lists the resulting calls, and their order is part of what is checked.
 */
#include "dictation/mic_problem.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dictation/recording_app.h"
#include "settings/store.h"
#include "support/test_support.h"
#include "platform/words.h"

namespace tovik::dictation {
namespace {

using ::testing::ElementsAre;

TEST(MicProblems, Classification) {
    using Kind = platform::AudioError::Kind;
    struct Case {
        Kind kind;
        // A privacy block wins over the error's kind: DeviceInUse alone is Busy, with this flag it
        // is Blocked. AccessDenied is Blocked even without it.
        bool blocked;
        MicProblem problem;
    };
    // A device that is gone when the mic is opened counts as NoMic, the same as having no device.
    // No row gives Lost, which has texts of its own.
    const Case cases[] = {
        {Kind::AccessDenied, false, MicProblem::Blocked}, {Kind::DeviceInUse, false, MicProblem::Busy},
        {Kind::DeviceGone, false, MicProblem::NoMic},     {Kind::NoDevice, false, MicProblem::NoMic},
        {Kind::Failed, false, MicProblem::Other},         {Kind::DeviceInUse, true, MicProblem::Blocked},
        {Kind::Failed, true, MicProblem::Blocked},
    };
    for (const auto& c : cases)
        EXPECT_EQ(classify_mic_error(platform::AudioError{c.kind, "any text"}, c.blocked), c.problem)
            << static_cast<int>(c.kind) << " " << c.blocked;
}

TEST(MicProblems, Texts) {
    struct Case {
        MicProblem kind;
        std::string_view page, log, text;
    };
    const Case cases[] = {
        {MicProblem::Blocked, "blocked", "Blocked", platform::platform_words().mic_blocked},
        {MicProblem::NoMic, "noMic", "NoMic", "No mic found"},
        {MicProblem::Busy, "busy", "Busy", "Another app has the mic"},
        {MicProblem::Lost, "lost", "Lost", "Lost the mic"},
        {MicProblem::Silent, "silent", "Silent", "Can't hear you"},
        {MicProblem::Other, "other", "Other", "Can't open the mic"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mic_problem_page_text(c.kind), c.page);
        EXPECT_EQ(mic_problem_log_name(c.kind), c.log);
        EXPECT_EQ(mic_problem_text(c.kind), c.text);
    }
}

using ShowMicProblem = test::DataDirTest;

TEST_F(ShowMicProblem, ChipWithoutTheBetaNoticeWithIt) {
    fakes_.focus->caret = platform::ScreenRect{40, 60, 2, 18};  // the chip goes to the caret in front
    test::RecordingApp rec;
    // The last argument tells whether a chip is already up: false places a new one, true changes
    // the text of the one there. NoMic also goes to the page and brings up the main window, while
    // Silent, in the next call, stays on the chip.
    show_mic_problem(rec.app, rec.surface(), MicProblem::NoMic, false);
    EXPECT_THAT(rec.take(), ElementsAre("place_chip caret problem No mic found", "emit main mic-problem \"noMic\"",
                                        "show_main_window"));
    show_mic_problem(rec.app, rec.surface(), MicProblem::Silent, true);
    EXPECT_THAT(rec.take(), ElementsAre("set_chip_state problem Can't hear you"));

    // From here on the notice replaces the chip. hide_chip is sent first even in the Busy call,
    // where no chip is up. Blocked still goes to the page, but the main window isn't brought up.
    settings::modify_config([](settings::Config& c) {
        c.betaFeatures = true;
        return true;
    });
    show_mic_problem(rec.app, rec.surface(), MicProblem::Blocked, true);
    EXPECT_THAT(
        rec.take(),
        ElementsAre("hide_chip", "emit main mic-problem \"blocked\"",
                    "notice caret Tovik can't hear you / Microphone access is off, so your next zib won't work."));
    show_mic_problem(rec.app, rec.surface(), MicProblem::Busy, false);
    EXPECT_THAT(
        rec.take(),
        ElementsAre("hide_chip",
                    "notice caret No sound from your mic / Another app is using it. Close that app, or switch mics."));
}

TEST_F(ShowMicProblem, PrivacyAnswerComesFromThePlatform) {
    EXPECT_FALSE(mic_blocked_by_privacy());
    // The second call has to see the change, so the first answer must not be kept.
    fakes_.audio->blocked = true;
    EXPECT_TRUE(mic_blocked_by_privacy());
}

}  // namespace
}  // namespace tovik::dictation
