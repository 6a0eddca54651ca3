// The local tidy-up engine as the tidy-up sees it: one blocking generate call behind an interface, so
// that the engine that runs the model on this PC can be installed at start-up.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace tovik::tidy {

class LocalTidyEngine {
public:
    virtual ~LocalTidyEngine() = default;
    // The model's raw reply to one system and one user message, or an error text ("not ready",
    // "took too long", ...). Blocks the calling thread.
    virtual std::expected<std::string, std::string> generate(std::string_view system, std::string_view user,
                                                             std::uint64_t max_tokens) = 0;
};

// Installs the engine used by tidy_with_local_model (none removes it). Any thread.
void install_local_tidy_engine(std::shared_ptr<LocalTidyEngine> engine);

// Asks the installed engine; "not ready" when none is installed. Any thread.
std::expected<std::string, std::string> tidy_with_local_model(std::string_view system, std::string_view user,
                                                              std::uint64_t max_tokens);

}  // namespace tovik::tidy
