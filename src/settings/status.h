// The status record the pages read with `status`, and the beta features.
#pragma once

#include <string>
#include <vector>

#include "settings/config.h"

namespace tovik::settings {

enum class Beta { NewIndicator = 0, Todos = 1, LocalModel = 2 };
inline constexpr Beta kBetas[] = {Beta::NewIndicator, Beta::Todos, Beta::LocalModel};

struct BetaFeature {
    std::string id;
    std::string name;
    std::string detail;
    bool on = false;
};

std::string_view beta_id(Beta beta);
std::string beta_detail(Beta beta);
// Off whenever betaFeatures is off; otherwise on unless betaOff holds the id byte for byte.
bool beta_on(Beta beta, const Config& config);
std::vector<BetaFeature> list_betas(const Config& config);

// The open-at-login state for the pages.
struct StartupStatus {
    bool on = false;
    std::string statusLine;
};
// Registered (the last answer kept in app::login_registered) and not switched off by the user outside
// Tovik; a switch that can't be read counts as on.
StartupStatus startup_status();
core::OrderedJson startup_status_json(const StartupStatus& status);

// Builds the AppStatus record at this moment, as compact JSON in its declared key order.
std::string build_status_json();

}  // namespace tovik::settings
