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
    struct Case {
        const char* text;
        bool blocked;
        MicProblem kind;
    };
    const Case cases[] = {
        {"failed: 0X80070005", false, MicProblem::Blocked},
        {"Access is denied.", false, MicProblem::Blocked},
        {"device busy 0x8889000A", false, MicProblem::Busy},
        {"The requested device is no longer available. For example, it has been unplugged.", false, MicProblem::NoMic},
        {"No microphone found", false, MicProblem::NoMic},
        {"element not found 0x80070490", false, MicProblem::NoMic},
        {"something else", false, MicProblem::Other},
        {"", false, MicProblem::Other},
        {"device busy 0x8889000a", true, MicProblem::Blocked},
        {"sending on a closed channel", false, MicProblem::Other},
    };
    for (const auto& c : cases) EXPECT_EQ(classify_mic_error(c.text, c.blocked), c.kind) << c.text;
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
    test::RecordingApp rec;
    show_mic_problem(rec.app, MicProblem::NoMic, false);
    EXPECT_THAT(rec.take(), ElementsAre("place_chip caret problem No mic found", "emit main mic-problem \"noMic\"",
                                        "show_main_window"));
    show_mic_problem(rec.app, MicProblem::Silent, true);
    EXPECT_THAT(rec.take(), ElementsAre("set_chip_state problem Can't hear you"));

    settings::modify_config([](settings::Config& c) {
        c.betaFeatures = true;
        return true;
    });
    show_mic_problem(rec.app, MicProblem::Blocked, true);
    EXPECT_THAT(rec.take(), ElementsAre("hide_chip", "emit main mic-problem \"blocked\"", "mic_problem_notice Blocked"));
    show_mic_problem(rec.app, MicProblem::Busy, false);
    EXPECT_THAT(rec.take(), ElementsAre("hide_chip", "mic_problem_notice Busy"));
}

TEST_F(ShowMicProblem, PrivacyAnswerComesFromThePlatform) {
    EXPECT_FALSE(mic_blocked_by_privacy());
    fakes_.audio->blocked = true;
    EXPECT_TRUE(mic_blocked_by_privacy());
}

}  // namespace
}  // namespace tovik::dictation
