#include "settings/apply.h"

namespace tovik::settings {

void apply_config_change(SettingsNeeds& needs, const Config& now) { needs.apply_key_settings(now); }

}  // namespace tovik::settings
