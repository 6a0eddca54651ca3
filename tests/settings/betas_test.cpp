/*
 * Checks which beta features count as on for a given settings record, and the texts that describe
 * them. A table of records goes through list_betas for the whole list and through beta_on for one
 * kBetas entry at a time, and both must give the same answer. The second test reads names and
 * details from the default record.
 */
#include "settings/betas.h"

#include <gtest/gtest.h>

#include <array>

namespace tovik::settings {
namespace {

// betaFeatures is the master switch; betaOff then takes out single ids by exact text. With the
// switch on and betaOff {"localModel "}, the trailing blank matches no id, so all three stay on.
TEST(Betas, BetaTable) {
    struct Case {
        const char* name;
        bool beta_features;
        std::vector<std::string> off;
        std::array<bool, 3> on;
    } cases[] = {
        {"betas off", false, {}, {false, false, false}},
        {"betas off even with empty list", false, {"todos"}, {false, false, false}},
        {"all on", true, {}, {true, true, true}},
        {"local model off", true, {"localModel"}, {true, true, false}},
        {"case differs", true, {"localmodel"}, {true, true, true}},
        {"trailing blank", true, {"localModel "}, {true, true, true}},
        {"two off", true, {"todos", "newIndicator"}, {false, false, true}},
    };
    for (const auto& c : cases) {
        Config config = default_config();
        config.betaFeatures = c.beta_features;
        config.betaOff = c.off;
        const auto betas = list_betas(config);
        // A wrong count ends the test here, because the fixed indexes below would read past the
        // end.
        ASSERT_EQ(betas.size(), 3u);
        EXPECT_EQ(betas[0].id, "newIndicator");
        EXPECT_EQ(betas[1].id, "todos");
        EXPECT_EQ(betas[2].id, "localModel");
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(betas[i].on, c.on[i]) << c.name << " " << betas[i].id;
            EXPECT_EQ(beta_on(kBetas[i], config), c.on[i]) << c.name;
        }
    }
}

TEST(Betas, BetaTexts) {
    const auto betas = list_betas(default_config());
    EXPECT_EQ(betas[0].name, "New indicator and notices");
    EXPECT_EQ(
        betas[1].detail,
        "What you promise in messages (\u201CI\u2019ll send it by Friday\u201D) lands on Home with a reminder, and can "
        "go to Google Calendar and Tasks.");
    EXPECT_EQ(betas[2].name, "Tidy on this PC");
    EXPECT_NE(betas[2].detail.find("One-time download of about 2.5 GB; uses about 3.6 GB"), std::string::npos);
    EXPECT_NE(betas[2].detail.find("it's loading"), std::string::npos);
}

}  // namespace
}  // namespace tovik::settings
