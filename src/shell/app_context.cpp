#include "shell/app_context.h"

#include <algorithm>
#include <charconv>

#ifndef TOVIK_UPDATE_FEED_URL
#error "TOVIK_UPDATE_FEED_URL must be defined by the build"
#endif
#ifndef TOVIK_UPDATE_PUBKEY
#error "TOVIK_UPDATE_PUBKEY must be defined by the build"
#endif

namespace tovik::shell {

namespace {

bool is_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = s.find('.', start);
        parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

std::string invalid(std::string_view text, std::string_view reason) {
    return "invalid version \"" + std::string(text) + "\": " + std::string(reason);
}

// Numeric pre-release identifiers carry no leading zeros, so the longer one is the larger.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
}

const std::vector<std::string>& granted_commands() {
    static const std::vector<std::string> keys = [] {
        const std::pair<const char*, std::vector<const char*>> groups[] = {
            {"app",
             {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "shell_version",
              "supports_multiple_windows", "version"}},
            {"event", {"emit", "emit_to", "listen", "unlisten"}},
            {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
            {"menu",
             {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
              "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
              "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
              "set_text", "text"}},
            {"path",
             {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
            {"resources", {"close"}},
            {"tray",
             {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
              "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
              "set_visible"}},
            {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
            {"window",
             {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
              "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
              "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
              "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point",
              "outer_position", "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme",
              "title"}},
        };
        std::vector<std::string> out;
        for (const auto& [group, commands] : groups) {
            for (const char* command : commands) out.push_back(std::string("plugin:") + group + "|" + command);
        }
        return out;
    }();
    return keys;
}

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
    c.content_security_policy = std::string(kContentSecurityPolicy);
    c.freeze_prototype = false;
    c.with_global_bridge = true;
    c.frontend_dist = "../ui";
    c.packaging_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"};
    c.plugins["deep-link"] = core::Json{{"desktop", {{"schemes", core::Json::array({"tovik"})}}}};
    c.plugins["updater"] = core::Json{
        {"endpoints", core::Json::array({TOVIK_UPDATE_FEED_URL})},
        {"pubkey", TOVIK_UPDATE_PUBKEY},
        {"windows", {{"installMode", "passive"}}},
    };
    return c;
}

}  // namespace

std::expected<SemVer, std::string> SemVer::parse(std::string_view text) {
    SemVer v;
    std::string_view rest = text;
    if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
        const std::string_view build = rest.substr(plus + 1);
        for (auto id : split_dots(build)) {
            if (id.empty()) return std::unexpected(invalid(text, "empty build metadata identifier"));
            if (!std::all_of(id.begin(), id.end(), is_identifier_char)) {
                return std::unexpected(invalid(text, "unexpected character in build metadata"));
            }
        }
        v.build = std::string(build);
        rest = rest.substr(0, plus);
    }
    if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
        for (auto id : split_dots(rest.substr(dash + 1))) {
            if (id.empty()) return std::unexpected(invalid(text, "empty pre-release identifier"));
            if (!std::all_of(id.begin(), id.end(), is_identifier_char)) {
                return std::unexpected(invalid(text, "unexpected character in pre-release"));
            }
            if (is_digits(id) && id.size() > 1 && id[0] == '0') {
                return std::unexpected(invalid(text, "leading zero in a numeric pre-release identifier"));
            }
            v.pre.emplace_back(id);
        }
        rest = rest.substr(0, dash);
    }
    const auto core = split_dots(rest);
    if (core.size() != 3) return std::unexpected(invalid(text, "expected major.minor.patch"));
    std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string_view n = core[i];
        if (!is_digits(n)) return std::unexpected(invalid(text, "version numbers must be digits"));
        if (n.size() > 1 && n[0] == '0') return std::unexpected(invalid(text, "leading zero in a version number"));
        const auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), *fields[i]);
        if (ec != std::errc() || end != n.data() + n.size()) {
            return std::unexpected(invalid(text, "version number too large"));
        }
    }
    return v;
}

std::strong_ordering SemVer::operator<=>(const SemVer& other) const {
    if (auto c = major <=> other.major; c != 0) return c;
    if (auto c = minor <=> other.minor; c != 0) return c;
    if (auto c = patch <=> other.patch; c != 0) return c;
    // A version without pre-release identifiers ranks above every pre-release of it.
    if (pre.empty() || other.pre.empty()) return pre.empty() <=> other.pre.empty();
    const std::size_t n = std::min(pre.size(), other.pre.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& a = pre[i];
        const std::string& b = other.pre[i];
        const bool an = is_digits(a), bn = is_digits(b);
        std::strong_ordering c = std::strong_ordering::equal;
        if (an && bn) {
            c = compare_numeric(a, b);
        } else if (an != bn) {
            c = an ? std::strong_ordering::less : std::strong_ordering::greater;  // numeric ranks lower
        } else {
            c = a.compare(b) <=> 0;
        }
        if (c != 0) return c;
    }
    return pre.size() <=> other.pre.size();
}

PermissionTable PermissionTable::tovik_default() {
    PermissionTable table;
    for (const auto& key : granted_commands()) table.allow_[key] = {"chip", "main", "notice"};
    return table;
}

PermissionTable::Decision PermissionTable::decide(bool local_origin, std::string_view window_label,
                                                  std::string_view command) const {
    constexpr std::string_view kShellPrefix = "plugin:";
    if (!command.starts_with(kShellPrefix)) {
        // Tovik's own commands: open to every local page; a remote page finds no grant for them.
        return local_origin ? Decision::OwnCommand : Decision::Refused;
    }
    if (!local_origin) return Decision::Refused;  // every grant is for the local origin only
    const auto it = allow_.find(command);
    if (it == allow_.end()) return Decision::Refused;
    const auto& labels = it->second;
    return std::find(labels.begin(), labels.end(), window_label) != labels.end() ? Decision::Admitted
                                                                                 : Decision::Refused;
}

std::string PermissionTable::refused_text(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

std::vector<std::string> PermissionTable::allowed_keys() const {
    std::vector<std::string> keys;
    keys.reserve(allow_.size());
    for (const auto& [key, labels] : allow_) keys.push_back(key);
    return keys;
}

std::expected<AppContext, std::string> build_app_context(const AssetTable& assets) {
    AppContext context;
    context.config = make_configuration();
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
    context.assets = &assets;
    return context;
}

}  // namespace tovik::shell
