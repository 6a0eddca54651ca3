/*
 * Keeps one engine for the whole process behind a mutex: installing swaps the shared pointer, and
 * a request copies it and then calls the engine.
 */
#include "tidy/local_engine.h"

#include <mutex>

#include "core/process_state.h"

namespace tovik::tidy {

namespace {

std::mutex engine_mutex;
std::shared_ptr<LocalTidyEngine> installed_engine;  // guarded by engine_mutex

// A program that starts again has loaded no model yet.
[[maybe_unused]] const bool kNoEngine =
    core::register_process_state(core::ProcessState::Stores, [] { install_local_tidy_engine(nullptr); });

}  // namespace

void install_local_tidy_engine(std::shared_ptr<LocalTidyEngine> engine) {
    std::lock_guard lock(engine_mutex);
    installed_engine = std::move(engine);
}

std::expected<std::string, std::string> tidy_with_local_model(std::string_view system, std::string_view user,
                                                              std::uint64_t max_tokens) {
    std::shared_ptr<LocalTidyEngine> engine;
    {
        // The lock covers just the copy, so a long generate holds up no install, and the copy
        // keeps a replaced engine alive until its call returns.
        std::lock_guard lock(engine_mutex);
        engine = installed_engine;
    }
    if (!engine) return std::unexpected(std::string("not ready"));
    return engine->generate(system, user, max_tokens);
}

}  // namespace tovik::tidy
