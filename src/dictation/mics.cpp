/*
 * Watches for a change of the microphone the next zib would use. The thread runs mic_watch_pass
 * over and over, and each pass compares the name from effective_mic_name with the one carried over
 * from earlier passes. Only a change that outlasts a second look is recorded and reported.
 */
#include "dictation/mics.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "core/log.h"
#include "core/tasks.h"
#include "dictation/audio.h"
#include "dictation/keyboard.h"
#include "dictation/mic_notices.h"
#include "settings/betas.h"
#include "settings/store.h"

namespace tovik::dictation {

namespace {
using namespace std::chrono_literals;
}

std::string effective_mic_name() {
    std::string configured = settings::current_config().mic;
    auto names = list_mic_names();
    // A configured microphone that isn't listed falls through to the default, so unplugging it can
    // show up as a change of name.
    if (!configured.empty() && std::find(names.begin(), names.end(), configured) != names.end()) return configured;
    return default_input_name().value_or("");
}

bool mic_watch_pass(PageEvents& pages, surface::NoticeSlot& notices, std::string& prev,
                    const std::function<void(std::chrono::milliseconds)>& sleep) {
    sleep(2000ms);
    while (recording_flag.load()) sleep(2000ms);
    std::string cur = effective_mic_name();
    if (cur == prev) return false;
    sleep(500ms);
    std::string settled = effective_mic_name();
    // Compared with prev, not cur: A to B and back to A reports nothing, while A to B to C reports
    // C once.
    if (settled == prev) return false;
    // Saved before prev is overwritten, because the notice needs both names.
    std::string old = std::move(prev);
    prev = settled;
    bool disconnected = false;
    if (!old.empty()) {
        auto names = list_mic_names();
        // Stays false while the old microphone is still listed, as after a mere change of the
        // setting.
        disconnected = std::find(names.begin(), names.end(), old) == names.end();
    }
    core::log_line(std::string("default input changed") + (disconnected ? " (the last one was disconnected)" : ""));
    pages.emit("main", "mics-changed", core::Json(nullptr));
    if (!old.empty() && !settled.empty() && settings::beta_on(settings::Beta::NewIndicator, settings::current_config()))
        notices.show_notice(mic_changed_request(disconnected, old, settled), std::nullopt);
    return true;
}

void spawn_mics_thread(std::shared_ptr<PageEvents> pages, std::shared_ptr<surface::NoticeSlot> notices) {
    // The pass sleeps its own 2 s and 500 ms, so the loop adds no wait of its own.
    auto prev = std::make_shared<std::optional<std::string>>();
    try {
        core::keep_for_process(std::make_unique<core::RepeatingThread>(
            "mics", 0ms, 0ms, [pages = std::move(pages), notices = std::move(notices), prev] {
                // The first pass takes the present name as its baseline, so starting up reports no
                // change by itself.
                if (!*prev) *prev = effective_mic_name();
                mic_watch_pass(*pages, *notices, **prev,
                               [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); });
            }));
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "mics thread: %s\n", e.what());
        std::abort();
    }
}

}  // namespace tovik::dictation
