/*
 * Pins the application's fixed setup: window and plugin configuration, package identity, and the
 * table that decides which commands a page may call. The configuration and identity tests go
 * through context(), which builds a new AppContext from the embedded assets on each call, so they
 * share no fixture and can run in any order. The permission tests take their table from
 * PermissionTable::tovik_default() instead. Expected values are literals, so a deliberate change
 * to the setup has to be made here as well.
 */
#include "shell/app_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "core/crypto.h"

namespace tovik::shell {
namespace {

// GoogleTest's ASSERT_ macros need a function returning void, and this one returns the context,
// hence EXPECT_TRUE.
AppContext context() {
    auto built = build_app_context(AssetTable::embedded());
    EXPECT_TRUE(built) << built.error();
    return std::move(built.value());
}

TEST(AppConfiguration, ProductAndPolicy) {
    const auto c = context().config;
    EXPECT_EQ(c.product_name, "Tovik");
    EXPECT_EQ(c.version, "0.2.1");
    EXPECT_EQ(c.identifier, "app.tovik.windows");
    EXPECT_EQ(c.content_security_policy,
              "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; img-src 'self' data:");
    // The directives take 19 + 33 + 16 characters with their semicolons, the last one 20 without,
    // and 3 separating spaces make 91. The nonce test in assets_test.cpp spells out the same
    // directives, so a policy change touches both.
    EXPECT_EQ(c.content_security_policy.size(), 91u);
    EXPECT_FALSE(c.freeze_prototype);
    EXPECT_TRUE(c.with_global_bridge);
    EXPECT_EQ(c.frontend_dist, "../ui");
    EXPECT_EQ(c.packaging_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                           "icons/128x128@2x.png", "icons/icon.icns",
                                                           "icons/icon.ico"}));
}

TEST(AppConfiguration, OneHiddenCentredMainWindow) {
    const auto c = context().config;
    ASSERT_EQ(c.windows.size(), 1u);
    const auto& w = c.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "Tovik");
    EXPECT_EQ(w.width, 1040);
    EXPECT_EQ(w.height, 700);
    EXPECT_EQ(w.min_width, 820);
    EXPECT_EQ(w.min_height, 560);
    EXPECT_FALSE(w.max_width || w.max_height || w.x || w.y);
    EXPECT_TRUE(w.center);
    // The window starts hidden, and the permission cases below refuse plugin:window|show to the
    // page, so showing it is left to the native side.
    EXPECT_FALSE(w.visible);
    // Joined with &&, these flags must all be true; a failure prints the whole expression without
    // naming the flag that broke it.
    EXPECT_TRUE(w.create && w.resizable && w.maximizable && w.minimizable && w.closable);
    EXPECT_TRUE(w.decorations && w.shadow && w.focus && w.focusable && w.drag_drop_enabled);
    EXPECT_FALSE(w.fullscreen || w.maximized || w.transparent);
    EXPECT_FALSE(w.always_on_top || w.always_on_bottom || w.skip_taskbar || w.visible_on_all_workspaces);
    EXPECT_FALSE(w.content_protected);
    EXPECT_FALSE(w.incognito || w.zoom_hotkeys_enabled || w.browser_extensions_enabled || w.use_https_scheme);
}

TEST(AppConfiguration, PluginSettings) {
    const auto c = context().config;
    ASSERT_EQ(c.plugins.size(), 2u);
    EXPECT_EQ(c.plugins.at("deep-link").dump(), R"({"desktop":{"schemes":["tovik"]}})");

    const auto& updater = c.plugins.at("updater");
    // The three members are endpoints, windows and pubkey, each examined below, so a new updater
    // setting fails here until the count is raised.
    ASSERT_EQ(updater.size(), 3u);
    ASSERT_EQ(updater.at("endpoints").size(), 1u);
    const std::string feed = updater.at("endpoints")[0];
    EXPECT_TRUE(feed.starts_with("https://"));
    // Each system's build has its own feed.
#if defined(_WIN32)
    EXPECT_TRUE(feed.ends_with("/windows/latest.json"));
#else
    EXPECT_TRUE(feed.ends_with("/linux/latest.json"));
#endif
    EXPECT_EQ(feed.find_first_of("?#{}"), std::string::npos);
    EXPECT_EQ(updater.at("windows").dump(), R"({"installMode":"passive"})");

    // The key is the Base64 text of a two-line minisign public-key file.
    const std::string pubkey = updater.at("pubkey");
    EXPECT_EQ(pubkey.size(), 152u);
    auto file = core::base64_decode(pubkey);
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->starts_with("untrusted comment: "));
    EXPECT_EQ(std::count(file->begin(), file->end(), '\n'), 2);
    EXPECT_TRUE(file->ends_with("\n"));
    // Starts just after the first newline, which skips the comment line, and takes 56 characters:
    // 14 Base64 groups of four, giving 14 * 3 = 42 bytes. Those split into 2 for the tag, 8 for
    // the key id and 32 for the public key.
    const std::string key_line = file->substr(file->find('\n') + 1, 56);
    auto key = core::base64_decode(key_line);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->size(), 42u);  // "Ed", key id, Ed25519 public key
    EXPECT_TRUE(key->starts_with("Ed"));
}

TEST(PackageIdentity, Values) {
    const auto p = context().package;
    EXPECT_EQ(p.name, "Tovik");
    EXPECT_EQ(p.version.major, 0u);
    EXPECT_EQ(p.version.minor, 2u);
    EXPECT_EQ(p.version.patch, 1u);
    EXPECT_TRUE(p.version.pre.empty());
    EXPECT_TRUE(p.version.build.empty());
    EXPECT_FALSE(p.authors.empty());
    EXPECT_EQ(p.description, "Tovik for Windows: hold a key, talk, and the tidied text lands at your cursor.");
    EXPECT_EQ(p.description.size(), 78u);
    EXPECT_EQ(p.short_name, "tovik");
    // Addresses are compared: the context must refer to the one embedded table, not to a copy of
    // it.
    EXPECT_EQ(context().assets, &AssetTable::embedded());
}

// Versions are ordered number by number, not as text: 0.10.0 is above 0.2.1 because 10 > 2, and
// 0.1.99 is below it because the minor part is settled before the patch. A pre-release such as
// 0.2.1-beta ranks below its own release.
TEST(PackageIdentity, VersionComparesAsReleaseOfZeroTwoOne) {
    const auto v = context().package.version;
    EXPECT_GT(v, SemVer::parse("0.2.1-beta").value());
    EXPECT_LT(v, SemVer::parse("0.2.2").value());
    EXPECT_LT(v, SemVer::parse("0.10.0").value());
    EXPECT_EQ(v, SemVer::parse("0.2.1").value());
    EXPECT_GT(v, SemVer::parse("0.2.0").value());
    EXPECT_GT(v, SemVer::parse("0.1.99").value());
}

TEST(PermissionTable, GrantsTheNinetyTwoDefaultCommands) {
    const auto keys = PermissionTable::tovik_default().allowed_keys();
    EXPECT_EQ(keys.size(), 92u);
    // Sorted order is a precondition of the binary searches at the end of this test, and it gives
    // front() and back() their meaning.
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    std::map<std::string, int> per_group;
    for (const auto& key : keys) {
        ASSERT_TRUE(key.starts_with("plugin:")) << key;
        const auto bar = key.find('|');
        ASSERT_NE(bar, std::string::npos) << key;
        // The prefix "plugin:" has 7 characters, so for plugin:app|version the bar is at 10 and
        // substr(7, 3) gives app. The assertion above keeps a missing bar from reaching this
        // subtraction.
        ++per_group[key.substr(7, bar - 7)];
    }
    // The nine counts add up to the 92 checked above: 8 + 4 + 5 + 22 + 8 + 1 + 12 + 4 + 28.
    // Granting one more command changes its group here as well as the total.
    const std::map<std::string, int> expected = {{"app", 8},  {"event", 4},     {"image", 5},
                                                 {"menu", 22}, {"path", 8},     {"resources", 1},
                                                 {"tray", 12}, {"webview", 4},  {"window", 28}};
    EXPECT_EQ(per_group, expected);
    EXPECT_EQ(keys.front(), "plugin:app|bundle_type");
    EXPECT_EQ(keys.back(), "plugin:window|title");
    // No command that changes a window or a web view is granted.
    for (std::string_view changer : {"plugin:window|set_size", "plugin:window|show", "plugin:window|hide",
                                     "plugin:window|close", "plugin:window|create", "plugin:window|set_position",
                                     "plugin:window|set_focus", "plugin:webview|create_webview",
                                     "plugin:webview|set_webview_size"}) {
        EXPECT_FALSE(std::binary_search(keys.begin(), keys.end(), changer)) << changer;
    }
}

// The expected results follow a fixed precedence. A non-local origin is refused whatever the
// command. A local command without the exact lower-case prefix plugin: counts as Tovik's own,
// whatever the window. A command with the prefix needs both a known window label and a granted
// key. So PLUGIN:event|listen comes out as OwnCommand, while plugin:Event|listen is refused as a
// key that is not in the table.
TEST(PermissionTable, Decisions) {
    using D = PermissionTable::Decision;
    struct Case {
        bool local;
        std::string_view window, command;
        D decision;
    };
    const Case cases[] = {
        // The pages' event subscriptions.
        {true, "chip", "plugin:event|listen", D::Admitted},
        {true, "notice", "plugin:event|listen", D::Admitted},
        {true, "main", "plugin:event|listen", D::Admitted},
        {true, "chip", "plugin:event|unlisten", D::Admitted},
        {true, "notice", "plugin:event|unlisten", D::Admitted},
        {true, "main", "plugin:event|unlisten", D::Admitted},
        // Window changes are the native side's.
        {true, "notice", "plugin:window|set_size", D::Refused},
        {true, "main", "plugin:window|show", D::Refused},
        // Plugin commands are never granted, although their manifests declare them.
        {true, "main", "plugin:updater|check", D::Refused},
        {true, "main", "plugin:deep-link|get_current", D::Refused},
        {true, "main", "plugin:autostart|enable", D::Refused},
        {true, "main", "plugin:single-instance|anything", D::Refused},
        // Queries: alike from all three windows.
        {true, "main", "plugin:window|title", D::Admitted},
        {true, "chip", "plugin:window|title", D::Admitted},
        {true, "notice", "plugin:window|title", D::Admitted},
        {true, "main", "plugin:app|version", D::Admitted},
        {true, "chip", "plugin:app|version", D::Admitted},
        {true, "notice", "plugin:app|version", D::Admitted},
        // Tovik's own commands: any window of the local origin; unknown names go to the handler too.
        {true, "chip", "status", D::OwnCommand},
        {true, "main", "status", D::OwnCommand},
        {true, "main", "no_such_command", D::OwnCommand},
        {true, "main", "PLUGIN:event|listen", D::OwnCommand},
        // Another origin is refused everything.
        {false, "main", "status", D::Refused},
        {false, "main", "plugin:event|listen", D::Refused},
        {false, "chip", "plugin:app|version", D::Refused},
        // A window that is none of the three gets no shell command, but Tovik's own stay open.
        {true, "other", "plugin:event|listen", D::Refused},
        {true, "Main", "plugin:event|listen", D::Refused},
        {true, "", "plugin:event|listen", D::Refused},
        {true, "other", "status", D::OwnCommand},
        // Keys are matched byte for byte, whole.
        {true, "main", "plugin:Event|listen", D::Refused},
        {true, "main", "plugin:event|listen ", D::Refused},
        {true, "main", "plugin:event", D::Refused},
        {true, "main", "plugin:", D::Refused},
        {true, "main", "plugin:event|listen|x", D::Refused},
    };
    const auto table = PermissionTable::tovik_default();
    for (const auto& c : cases) {
        EXPECT_EQ(table.decide(c.local, c.window, c.command), c.decision)
            << (c.local ? "local " : "remote ") << c.window << " " << c.command;
    }
    EXPECT_EQ(PermissionTable::refused_text("plugin:window|set_size"),
              "Command plugin:window|set_size not allowed by ACL");
}

}  // namespace
}  // namespace tovik::shell
