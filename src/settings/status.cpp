/*
 * Gathers the state of the app into one JSON record for the pages, and decides which beta features
 * are on. `build_status_json` takes its values from the speech model, the settings, the audio
 * platform, the history and the local model, then writes them out in a fixed key order. The beta
 * functions share one constant text table, indexed by the enum, and work from the Config they are
 * given.
 */
#include "settings/status.h"

#include <algorithm>

#include "app/open_at_login.h"
#include "dictation/speech_model.h"
#include "platform/platform.h"
#include "platform/words.h"
#include "settings/store.h"
#include "tidy/history.h"
#include "tidy/local_model_state.h"

namespace tovik::settings {

namespace {

struct BetaText {
    std::string_view id;
    std::string_view name;
    std::string_view detail;
};

// Indexed by the value of `Beta`, so the rows must stay in the enum's order. The ids are also what
// `betaOff` is compared with: changing one would turn that beta back on for a user who had
// switched it off.
constexpr BetaText kBetaTexts[] = {
    {"newIndicator", "New indicator and notices",
     "A small chip at your text cursor while you talk, and nothing on screen the rest of the time. Notices open at "
     "the cursor or the top of the screen."},
    {"todos", "To-dos on Home",
     "What you promise in messages (\u201CI\u2019ll send it by Friday\u201D) lands on Home with a reminder, and can go to "
     "Google Calendar and Tasks."},
    {"localModel", "Tidy on this PC",
     "Qwen3 4B tidies your dictations on this PC instead of Velmo, with no internet needed. Velmo steps in only while "
     "it's loading or if it fails. One-time download of {}; uses about 3.6 GB of memory while it's on."},
};

constexpr std::string_view kLocalModelSize = "about 2.5 GB";
constexpr std::string_view kSpeechModelDownloadSize = "about 490 MB";
constexpr std::size_t kRecentZibs = 50;

// No bounds check: a new `Beta` value needs its own row here first.
const BetaText& texts(Beta beta) { return kBetaTexts[static_cast<int>(beta)]; }

}  // namespace

std::string_view beta_id(Beta beta) { return texts(beta).id; }

std::string beta_detail(Beta beta) {
    std::string detail(texts(beta).detail);
    // Fills the first "{}" with the model size, giving "One-time download of about 2.5 GB"; texts
    // without the mark come back unchanged.
    if (auto at = detail.find("{}"); at != std::string::npos) detail.replace(at, 2, kLocalModelSize);
    return detail;
}

bool beta_on(Beta beta, const Config& config) {
    if (!config.betaFeatures) return false;
    return std::ranges::find(config.betaOff, beta_id(beta)) == config.betaOff.end();
}

std::vector<BetaFeature> list_betas(const Config& config) {
    std::vector<BetaFeature> out;
    for (Beta beta : kBetas) {
        out.push_back({std::string(beta_id(beta)), std::string(texts(beta).name), beta_detail(beta), beta_on(beta, config)});
    }
    return out;
}

StartupStatus startup_status() {
    bool on = false;
    // The platform is asked only when the app is registered; otherwise the answer is already off.
    if (app::login_registered.load()) {
        std::optional<bool> switched_off;
        if (auto& autostart = platform::current().autostart) switched_off = autostart->switched_off_by_user();
        // Empty both when there is no autostart support and when the switch gave no answer.
        on = !switched_off.value_or(false);  // unreadable counts as on
    }
    const auto& words = platform::platform_words();
    return {on, std::string(on ? words.startup_on : words.startup_off)};
}

core::OrderedJson startup_status_json(const StartupStatus& status) {
    core::OrderedJson out = core::OrderedJson::object();
    out["on"] = status.on;
    out["statusLine"] = status.statusLine;
    return out;
}

std::string build_status_json() {
    using core::OrderedJson;
    const auto model = dictation::speech_model_status();
    const Config config = current_config();

    std::vector<std::string> mics;
    bool mic_blocked = false;
    if (auto& audio = platform::current().audio) {
        // If the names can't be read the list stays empty, and the privacy check below still runs.
        if (auto names = audio->input_device_names()) mics = std::move(*names);
        mic_blocked = audio->mic_blocked_by_privacy();
    }

    const auto recent = tidy::recent_zibs(kRecentZibs);
    const Config beta_config = current_config();
    const auto local_model = tidy::local_model_state();

    // Keys come out in the order they are assigned here, so moving a line changes the record's
    // layout.
    OrderedJson out = OrderedJson::object();
    out["model"] = dictation::speech_model_status_json(model);
    out["downloadSize"] = kSpeechModelDownloadSize;
    out["config"] = config_to_ordered_json(config);
    out["mics"] = mics;
    OrderedJson zibs = OrderedJson::array();
    for (const auto& zib : recent) zibs.push_back(tidy::zib_to_json(zib));
    out["recent"] = std::move(zibs);
    out["isWindows"] = platform::platform_words().windows;
    out["words"] = platform::platform_words_json(platform::platform_words());
    OrderedJson betas = OrderedJson::array();
    for (const auto& beta : list_betas(beta_config)) {
        OrderedJson b = OrderedJson::object();
        b["id"] = beta.id;
        b["name"] = beta.name;
        b["detail"] = beta.detail;
        b["on"] = beta.on;
        betas.push_back(std::move(b));
    }
    out["betas"] = std::move(betas);
    out["startup"] = startup_status_json(startup_status());
    out["localModel"] = tidy::local_model_state_json(local_model);
    out["micBlocked"] = mic_blocked;
    out["cleanupNotAnswering"] = tidy::cleanup_not_answering.load();
    return core::json_compact(out);
}

}  // namespace tovik::settings
