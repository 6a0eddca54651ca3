// Handing a saved settings change on to the parts that keep state derived from it.
#pragma once

#include "app/app.h"
#include "settings/config.h"

namespace tovik::settings {

// Test of the to-dos feature: findTodos, betaFeatures and "todos" not switched off.
bool todos_feature_on(const Config& config);
// Test of the local tidy-up model: useLLM, betaFeatures and "localModel" not switched off.
bool local_model_feature_on(const Config& config);

// Sets the talk key and lock key from `now`, hands the feature switches on, then records the sync's
// change stamps. The caller has already stored `now`. Runs on the caller's thread.
void apply_config_change(const app::AppHandle& app, const Config& old_config, const Config& now);

// Starts or stops the to-do backfill and the local model when their feature tests flip.
void apply_feature_switches(const app::AppHandle& app, const Config& old_config, const Config& now);

}  // namespace tovik::settings
