/*
 * Gathers facts from the subsystems into the one JSON object the pages read. The text is joined
 * from three pieces: the members before the settings, the settings as their own writer puts them
 * out, and the members after. No lock spans the gathering, so each fact is true for its own
 * moment, not all for the same one.
 */
#include "app/status.h"

#include "app/open_at_login.h"
#include "dictation/speech_model.h"
#include "platform/desktop.h"
#include "platform/platform.h"
#include "platform/words.h"
#include "settings/betas.h"
#include "settings/service_key.h"
#include "settings/store.h"
#include "history/history.h"
#include "tidy/local_model_state.h"

namespace tovik::app {

namespace {

constexpr std::string_view kSpeechModelDownloadSize = "about 490 MB";
constexpr std::size_t kRecentZibs = 50;

}  // namespace

std::string build_status_json() {
    using core::OrderedJson;
    const auto model = dictation::speech_model_status();
    // One copy serves both the betas list and the config member, so the two agree even if a
    // setting changes meanwhile.
    const settings::Config config = settings::current_config();

    // These values stand when there is no audio platform. If only the listing of names fails, mics
    // stays empty but the privacy block is still asked for.
    std::vector<std::string> mics;
    bool mic_blocked = false;
    if (auto& audio = platform::current().audio) {
        if (auto names = audio->input_device_names()) mics = std::move(*names);
        mic_blocked = audio->mic_blocked_by_privacy();
    }

    const auto recent = history::recent_zibs(kRecentZibs);
    const auto local_model = tidy::local_model_state();

    // The record in its member order: the members before the settings, the settings' own text (a large
    // map in it left unchanged keeps the text written for it), the members after.
    OrderedJson head = OrderedJson::object();
    head["model"] = dictation::speech_model_status_json(model);
    head["downloadSize"] = kSpeechModelDownloadSize;
    // Members come out in the order they are assigned, so moving a line here changes the record's
    // key order.
    OrderedJson out = OrderedJson::object();
    out["mics"] = mics;
    OrderedJson zibs = OrderedJson::array();
    for (const auto& zib : recent) zibs.push_back(history::zib_to_json(zib));
    out["recent"] = std::move(zibs);
    out["isWindows"] = platform::platform_words().windows;
    out["words"] = platform::platform_words_json(platform::platform_words());
    OrderedJson betas = OrderedJson::array();
    for (const auto& beta : settings::list_betas(config)) {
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
    out["credentialStore"] = settings::credential_store_name(settings::credential_store_state());
    out["desktop"] = platform::desktop_routes_json(platform::current_desktop_routes());
    // The pieces join as {"model":…,"downloadSize":… then ,"config":{…} then a comma and the rest,
    // whose closing brace ends the whole record. Both `head` and `out` must keep at least one
    // member, or a stray comma would break the JSON, and neither may hold a key "config".
    std::string text = core::json_compact(head);
    text.pop_back();  // its closing brace
    text += ",\"config\":";
    text += settings::write_config_compact(config);
    text += ',';
    // The 1 is a start position because the argument is a string; with a character pointer it
    // would be a length.
    text.append(core::json_compact(out), 1);  // less its opening brace
    return text;
}

}  // namespace tovik::app
