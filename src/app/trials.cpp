#include "app/trials.h"

namespace tovik::app {

std::optional<int> run_trial(const std::vector<std::string>&) { return std::nullopt; }

}  // namespace tovik::app
