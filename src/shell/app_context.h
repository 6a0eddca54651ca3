// The application context the shell starts from: configuration, identity, permissions, assets.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/semver.h"
#include "shell/assets.h"

namespace tovik::shell {

struct WindowConfig {
    std::string label = "main";
    std::string url = "index.html";
    std::string title = "Tovik";
    int width = 1040;
    int height = 700;
    int min_width = 820;
    int min_height = 560;
    bool center = true;
    bool visible = false;
    bool resizable = true;
    bool decorations = true;
    // Not set: no upper bound on the size; the position comes from centring.
    std::optional<int> max_width, max_height, x, y;
    bool create = true;  // the shell creates the window when it starts
    bool maximizable = true, minimizable = true, closable = true;
    bool shadow = true;
    bool focus = true, focusable = true;
    bool fullscreen = false, maximized = false, transparent = false;
    bool always_on_top = false, always_on_bottom = false, skip_taskbar = false, visible_on_all_workspaces = false;
    bool content_protected = false;
    bool drag_drop_enabled = true;
    bool incognito = false, zoom_hotkeys_enabled = false, browser_extensions_enabled = false, use_https_scheme = false;
};

// The pages' content security policy before per-load nonces and script hashes are added (91 characters).
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; img-src 'self' data:";

struct AppConfiguration {
    std::string product_name = "Tovik";
    std::string version = TOVIK_VERSION;
    std::string identifier = "app.tovik.windows";
    std::vector<WindowConfig> windows;
    std::string content_security_policy;
    bool freeze_prototype = false;             // the pages' built-in prototypes stay writable
    bool with_global_bridge = true;            // the page bridge is a global object in every page
    std::string frontend_dist = "../ui";       // taken into the asset table at build time
    std::vector<std::string> packaging_icons;  // relative to the back end's folder
    // The plugins section: plugin name -> its settings ("deep-link", "updater").
    std::map<std::string, core::Json> plugins;
};

using core::SemVer;

struct PackageIdentity {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string short_name;
};

// Which commands each window's pages may call. Tovik's own commands (no "plugin:" prefix) are open to
// every page of Tovik's own origin; shell commands ("plugin:group|command") only when granted.
class PermissionTable {
public:
    enum class Decision { OwnCommand, Admitted, Refused };
    static PermissionTable tovik_default();

    Decision decide(bool local_origin, std::string_view window_label, std::string_view command) const;
    // "Command {} not allowed by ACL"
    static std::string refused_text(std::string_view command);
    // The granted keys, ordered by their bytes.
    std::vector<std::string> allowed_keys() const;

private:
    std::map<std::string, std::vector<std::string>, std::less<>> allow_;  // key -> window labels
};

struct AppContext {
    AppConfiguration config;
    PackageIdentity package;
    PermissionTable permissions;
    const AssetTable* assets = nullptr;
};

// Builds the context; fails only when the version text does not parse.
std::expected<AppContext, std::string> build_app_context(const AssetTable& assets);

}  // namespace tovik::shell
