/*
 * Compares the old and new settings and starts or stops features only when their state changes.
 */
#include "settings/apply.h"

#include "settings/betas.h"

namespace tovik::settings {

bool local_model_feature_on(const Config& config) { return config.useLLM && beta_on(Beta::LocalModel, config); }

bool todos_feature_on(const Config& config) { return config.findTodos && beta_on(Beta::Todos, config); }

void apply_config_change(SettingsNeeds& needs, const Config& old, const Config& now) {
    // Runs on every change, before the local model is started or stopped.
    needs.apply_key_settings(now);
    const bool was_on = local_model_feature_on(old);
    const bool is_on = local_model_feature_on(now);
    if (is_on && !was_on) needs.start_local_model();
    if (was_on && !is_on) needs.stop_local_model();
    // Only switching on has work to do; switching off calls nothing.
    if (todos_feature_on(now) && !todos_feature_on(old)) needs.backfill_todos();
}

}  // namespace tovik::settings
