/*
 * Answers what each beta is called, how it is described and whether a given config has it on. The
 * texts sit in a constant table picked by the enum's number, and list_betas joins table and config
 * into one record per entry of kBetas, in that order.
 */
#include "settings/betas.h"

#include <algorithm>

namespace tovik::settings {

namespace {

struct BetaText {
    std::string_view id;
    std::string_view name;
    std::string_view detail;
};

// The rows must stay in the order of the Beta enum, because texts() uses the enum's number as the
// index: LocalModel is 2 and reads the third row.
constexpr BetaText kBetaTexts[] = {
    {"newIndicator", "New indicator and notices",
     "A small chip at your text cursor while you talk, and nothing on screen the rest of the time. Notices open at "
     "the cursor or the top of the screen."},
    {"todos", "To-dos on Home",
     "What you promise in messages (\u201CI\u2019ll send it by Friday\u201D) lands on Home with a reminder, and can go "
     "to "
     "Google Calendar and Tasks."},
    {"localModel", "Tidy on this PC",
     "Qwen3 4B tidies your dictations on this PC instead of Velmo, with no internet needed. Velmo steps in only while "
     "it's loading or if it fails. One-time download of {}; uses about 3.6 GB of memory while it's on."},
};

constexpr std::string_view kLocalModelSize = "about 2.5 GB";

const BetaText& texts(Beta beta) { return kBetaTexts[static_cast<int>(beta)]; }

}  // namespace

std::string_view beta_id(Beta beta) { return texts(beta).id; }

std::string beta_detail(Beta beta) {
    std::string detail(texts(beta).detail);
    if (auto at = detail.find("{}"); at != std::string::npos) detail.replace(at, 2, kLocalModelSize);
    return detail;
}

bool beta_on(Beta beta, const Config& config) {
    if (!config.betaFeatures) return false;
    // betaOff lists the exceptions, so a beta it does not name is on as soon as betaFeatures is.
    return std::ranges::find(config.betaOff, beta_id(beta)) == config.betaOff.end();
}

std::vector<BetaFeature> list_betas(const Config& config) {
    std::vector<BetaFeature> out;
    for (Beta beta : kBetas) {
        out.push_back(
            {std::string(beta_id(beta)), std::string(texts(beta).name), beta_detail(beta), beta_on(beta, config)});
    }
    return out;
}

}  // namespace tovik::settings
