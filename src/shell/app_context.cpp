/*
 * Builds the context the shell starts from: fixed settings, a parsed version, the table of command
 * grants and a pointer to the asset table. build_app_context puts these together and is the one
 * step here that can report an error. The grants start as short names grouped by area, become full
 * keys once, and are then copied into a PermissionTable with the windows that may use them. Later
 * decisions read that table by origin, then key, then window label. The build has to supply the
 * update feed and public key, or compilation stops at the checks below.
 */
#include "shell/app_context.h"

#include <algorithm>

#ifndef TOVIK_UPDATE_FEED_URL
#error "TOVIK_UPDATE_FEED_URL must be defined by the build"
#endif
#ifndef TOVIK_UPDATE_PUBKEY
#error "TOVIK_UPDATE_PUBKEY must be defined by the build"
#endif

namespace tovik::shell {

namespace {

// The list is put together on the first call and kept until the program ends, so the returned
// reference stays valid and later calls cost nothing.
const std::vector<std::string>& granted_commands() {
    static const std::vector<std::string> keys = [] {
        const std::pair<const char*, std::vector<const char*>> groups[] = {
            {"app",
             {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "shell_version",
              "supports_multiple_windows", "version"}},
            {"event", {"emit", "emit_to", "listen", "unlisten"}},
            {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
            {"menu",
             {"append",
              "create_default",
              "get",
              "insert",
              "is_checked",
              "is_enabled",
              "items",
              "new",
              "popup",
              "prepend",
              "remove",
              "remove_at",
              "set_accelerator",
              "set_as_app_menu",
              "set_as_help_menu_for_nsapp",
              "set_as_window_menu",
              "set_as_windows_menu_for_nsapp",
              "set_checked",
              "set_enabled",
              "set_icon",
              "set_text",
              "text"}},
            {"path",
             {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
            {"resources", {"close"}},
            {"tray",
             {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
              "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
              "set_visible"}},
            {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
            {"window", {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
                        "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
                        "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
                        "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
                        "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
                        "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
                        "scale_factor",       "scene_identifier",   "theme",           "title"}},
        };
        std::vector<std::string> out;
        for (const auto& [group, commands] : groups) {
            // Joins group and command into the key a page sends: "event" and "listen" give
            // "plugin:event|listen". Lookup is by exact text, so a misspelt entry above grants
            // nothing to the intended command.
            for (const char* command : commands) out.push_back(std::string("plugin:") + group + "|" + command);
        }
        return out;
    }();
    return keys;
}

// The label has to stay one of those listed in tovik_default; a window with another label is
// refused every shell command.
WindowConfig main_window() {
    WindowConfig w;  // the defaults are the main window's values
    w.label = "main";
    w.url = "index.html";
    w.title = "Tovik";
    return w;
}

AppConfiguration make_configuration() {
    AppConfiguration c;
    c.product_name = "Tovik";
    c.version = TOVIK_VERSION;
    c.identifier = "app.tovik.windows";
    c.windows = {main_window()};
    // This is the base policy only. serve_asset adds nonces and hashes to a parsed copy for each
    // page, so this text stays the same from load to load.
    c.content_security_policy = std::string(kContentSecurityPolicy);
    c.freeze_prototype = false;
    c.with_global_bridge = true;
    c.frontend_dist = "../ui";
    c.packaging_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"};
    // The nested braces build objects, giving {"desktop":{"schemes":["tovik"]}}. The explicit
    // array call keeps a one-element list a JSON array.
    c.plugins["deep-link"] = core::Json{{"desktop", {{"schemes", core::Json::array({"tovik"})}}}};
    c.plugins["updater"] = core::Json{
        {"endpoints", core::Json::array({TOVIK_UPDATE_FEED_URL})},
        {"pubkey", TOVIK_UPDATE_PUBKEY},
        {"windows", {{"installMode", "passive"}}},
    };
    return c;
}

}  // namespace

// Every granted key gets the same three window labels, so grants do not differ between these
// windows. A new window needs its label here before its pages can call any shell command.
PermissionTable PermissionTable::tovik_default() {
    PermissionTable table;
    for (const auto& key : granted_commands()) table.allow_[key] = {"chip", "main", "notice"};
    return table;
}

// The prefix is tested first because the two kinds of command follow different rules. A name
// without it depends on the origin alone: neither the label nor the existence of the command is
// checked, so an unknown name also gives OwnCommand and has to be rejected by whoever runs it.
// With the prefix, a local page in "main" calling "plugin:event|listen" is Admitted, while the
// same call from a window labelled "other" is Refused.
PermissionTable::Decision PermissionTable::decide(bool local_origin, std::string_view window_label,
                                                  std::string_view command) const {
    constexpr std::string_view kShellPrefix = "plugin:";
    if (!command.starts_with(kShellPrefix)) {
        // Tovik's own commands: open to every local page; a remote page finds no grant for them.
        return local_origin ? Decision::OwnCommand : Decision::Refused;
    }
    if (!local_origin) return Decision::Refused;  // every grant is for the local origin only
    // The map's transparent comparison lets the string_view be looked up without building a
    // std::string.
    const auto it = allow_.find(command);
    if (it == allow_.end()) return Decision::Refused;
    const auto& labels = it->second;
    return std::find(labels.begin(), labels.end(), window_label) != labels.end() ? Decision::Admitted
                                                                                 : Decision::Refused;
}

std::string PermissionTable::refused_text(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

// No sort is needed, since walking the map already yields the keys in order.
std::vector<std::string> PermissionTable::allowed_keys() const {
    std::vector<std::string> keys;
    keys.reserve(allow_.size());
    for (const auto& [key, labels] : allow_) keys.push_back(key);
    return keys;
}

std::expected<AppContext, std::string> build_app_context(const AssetTable& assets) {
    AppContext context;
    context.config = make_configuration();
    // The identity's version is parsed from the configuration's text, so the two cannot disagree.
    // On failure the parser's error text is passed on and no context is returned.
    auto version = SemVer::parse(context.config.version);
    if (!version) return std::unexpected(version.error());
    context.package = PackageIdentity{
        .name = "Tovik",
        .version = std::move(*version),
        .authors = "Tovik",
        .description = "Tovik for Windows: hold a key, talk, and the tidied text lands at your cursor.",
        .short_name = "tovik",
    };
    context.permissions = PermissionTable::tovik_default();
    // Only the address is kept, so the table must outlive the context and every copy of it.
    context.assets = &assets;
    return context;
}

}  // namespace tovik::shell
