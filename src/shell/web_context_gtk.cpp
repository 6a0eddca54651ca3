// The web context every window of the shell shares: WebKit keeps its data and cache inside Tovik's
// data folder (WebKit/), not in folders of its own named after the program.
#include "core/files.h"
#include "shell/shell_state_gtk.h"

namespace tovik::shell {

WebKitWebContext* new_web_context() {
    const auto base = core::data_dir() / "WebKit";
    const std::string data = base.string();
    const std::string cache = (base / "Cache").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                        "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    return context;
}

}  // namespace tovik::shell
