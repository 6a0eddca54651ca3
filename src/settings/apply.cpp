#include "settings/apply.h"

#include <algorithm>

#include "dictation/key_settings.h"

namespace tovik::settings {

namespace {

bool beta_switched_off(const Config& config, std::string_view id) {
    return std::ranges::find(config.betaOff, id) != config.betaOff.end();
}

}  // namespace

bool todos_feature_on(const Config& config) {
    return config.findTodos && config.betaFeatures && !beta_switched_off(config, "todos");
}

bool local_model_feature_on(const Config& config) {
    return config.useLLM && config.betaFeatures && !beta_switched_off(config, "localModel");
}

void apply_feature_switches(const app::AppHandle& app, const Config& old_config, const Config& now) {
    if (todos_feature_on(now) && !todos_feature_on(old_config)) app->backfill_todos(app);

    const bool was_on = local_model_feature_on(old_config);
    const bool is_on = local_model_feature_on(now);
    if (is_on && !was_on) {
        app->start_local_model(app);
    } else if (was_on && !is_on && app->local_model_channel_exists()) {
        app->unload_local_model();
    }
}

void apply_config_change(const app::AppHandle& app, const Config& old_config, const Config& now) {
    dictation::apply_key_settings(now);
    apply_feature_switches(app, old_config, now);
    app->stamp_changed_settings(app, old_config, now);
}

}  // namespace tovik::settings
