// The beta features: their ids, texts and whether each is on for a config.
#pragma once

#include <string>
#include <string_view>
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

}  // namespace tovik::settings
