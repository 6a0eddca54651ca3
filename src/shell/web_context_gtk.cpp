// The web context every window of the shell shares: WebKit keeps its data and cache inside Tovik's
// data folder (WebKit/), not in folders of its own named after the program, and its memory is bounded.
#include "core/files.h"
#include "shell/shell_state_gtk.h"

namespace tovik::shell {

namespace {

// The web engine's bounds: a web or network process past the conservative share of the limit frees
// what it can spare, past the strict share all it can; none is ever killed for its size.
constexpr unsigned kWebMemoryLimitMb = 300;
constexpr double kWebMemoryConservative = 0.33;
constexpr double kWebMemoryStrict = 0.5;
// How often a web or network process measures itself against the limit. Each measure reads the
// process's whole memory map and, past a share of the limit, frees what it can: every 30 s (WebKit's
// default) that is most of what an idle Tovik spends.
constexpr double kWebMemoryPollSeconds = 60;

}  // namespace

WebKitWebContext* new_web_context() {
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, kWebMemoryLimitMb);
    webkit_memory_pressure_settings_set_conservative_threshold(pressure, kWebMemoryConservative);
    webkit_memory_pressure_settings_set_strict_threshold(pressure, kWebMemoryStrict);
    webkit_memory_pressure_settings_set_poll_interval(pressure, kWebMemoryPollSeconds);
    // The network process is started with the first load: it takes the same bounds.
    webkit_website_data_manager_set_memory_pressure_settings(pressure);
    const auto base = core::data_dir() / "WebKit";
    const std::string data = base.string();
    const std::string cache = (base / "Cache").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                        "base-cache-directory", cache.c_str(), nullptr);
    auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                                    "memory-pressure-settings", pressure, nullptr));
    g_object_unref(manager);
    webkit_memory_pressure_settings_free(pressure);
    // The pages are embedded files, served again at no cost: no cache of resources or of pages left
    // for a later visit.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    return context;
}

}  // namespace tovik::shell
