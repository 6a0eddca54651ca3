/*
 * Checks what a page may ask of the native side and what is sent back to it. An address, a window
 * and a command name go into route_call; read_page_call parses the page's messages, and answers
 * leave as envelopes. Events travel the other way: their names are checked, their payloads are
 * wrapped as JSON, and an EventRegistry tracks listeners and held events for each window. Several
 * tests run tables of accepted and refused inputs, so a change to a rule shows up as a failing
 * row.
 */
#include "shell/bridge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/page_bridge.h"

namespace tovik::shell {
namespace {

// From the app's own origin a plain name is an OwnCommand whatever the window, while a name
// starting with plugin: also depends on the window and the permission table. So the window "other"
// gets OwnCommand for status but Refused for plugin:event|listen. NotFound is a separate answer
// from Refused: main gets it for plugin:window|title, but plugin:updater|check is refused.
TEST(BridgeGate, OnlyOurOriginReachesCommandsAndTheTableDecidesShellCommands) {
    struct Case {
        const char* uri;
        const char* window;
        const char* command;
        Route route;
    };
    const char* page = "tovik-app://localhost/index.html";
    const Case cases[] = {
        {page, "main", "status", Route::OwnCommand},
        {page, "chip", "status", Route::OwnCommand},
        {page, "notice", "reset_everything", Route::OwnCommand},
        {page, "other", "status", Route::OwnCommand},
        {"tovik-app://localhost/notice.html?x=1#y", "notice", "setup_log", Route::OwnCommand},
        {page, "main", "no_such_command", Route::OwnCommand},  // the command layer answers "not found"
        {page, "main", "plugin:event|listen", Route::EventListen},
        {page, "chip", "plugin:event|listen", Route::EventListen},
        {page, "notice", "plugin:event|unlisten", Route::EventUnlisten},
        {page, "main", "plugin:window|title", Route::NotFound},
        {page, "main", "plugin:app|version", Route::NotFound},
        {page, "notice", "plugin:window|set_size", Route::Refused},
        {page, "main", "plugin:updater|check", Route::Refused},
        {page, "main", "plugin:deep-link|get_current", Route::Refused},
        {page, "main", "plugin:autostart|enable", Route::Refused},
        {page, "other", "plugin:event|listen", Route::Refused},
        {page, "main", "plugin:", Route::Refused},
        // Pages of any other origin are refused everything.
        {"https://example.com/index.html", "main", "status", Route::Refused},
        {"https://example.com/", "main", "reset_everything", Route::Refused},
        {"https://example.com/", "main", "plugin:event|listen", Route::Refused},
        {"tovik-app://localhost.example.com/index.html", "main", "status", Route::Refused},
        {"tovik-app://evil/index.html", "main", "status", Route::Refused},
        {"tovik-app://localhost", "main", "status", Route::Refused},
        {"TOVIK-APP://localhost/index.html", "main", "status", Route::Refused},
        {"tovik://localhost/index.html", "main", "status", Route::Refused},
        {"file:///index.html", "main", "status", Route::Refused},
        {"about:blank", "main", "status", Route::Refused},
        {"data:text/html,<script>", "main", "status", Route::Refused},
        {"", "main", "status", Route::Refused},
    };
    const PermissionTable table = PermissionTable::tovik_default();
    for (const auto& c : cases) {
        EXPECT_EQ(route_call(table, c.uri, c.window, c.command), c.route)
            << c.uri << " " << c.window << " " << c.command;
    }
}

TEST(BridgeGate, AssetPaths) {
    struct Case {
        const char* uri;
        // An empty optional means the address is not the app's; a path does not promise that such
        // a file exists. The root becomes /index.html, and query and fragment are cut, so
        // /fonts/a.ttf?v=2 gives /fonts/a.ttf.
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {"tovik-app://localhost/index.html", "/index.html"},
        {"tovik-app://localhost/", "/index.html"},
        {"tovik-app://localhost/fonts/a.ttf?v=2", "/fonts/a.ttf"},
        {"tovik-app://localhost/main.js#top", "/main.js"},
        {"tovik-app://localhost/../etc/passwd", "/../etc/passwd"},  // not a key: the table has no such file
        {"tovik-app://other/index.html", std::nullopt},
        {"https://localhost/index.html", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(asset_path_of(c.uri), c.path) << c.uri;
    // app_uri takes the name without a leading slash, and asset_path_of turns the result back into
    // /index.html.
    EXPECT_EQ(app_uri("index.html"), "tovik-app://localhost/index.html");
}

TEST(BridgeEvents, Names) {
    for (const char* good : {"chip", "model-state", "deep-link://new-url", "a_b:C/9"}) {
        EXPECT_TRUE(valid_event_name(good)) << good;
    }
    // A quote, a line break or a closing script tag could end the string or script block a name is
    // written into. The empty name and bytes outside ASCII are refused as well.
    for (const char* bad : {"", "a b", "a.b", "a'b", "a\"b", "</script>", "\xC3\xA9", "a\nb", "a;b"}) {
        EXPECT_FALSE(valid_event_name(bad)) << bad;
    }
}

TEST(BridgeEvents, PayloadsStayData) {
    // The strings would break out of a script element or a quoted, double-quoted or template
    // literal if pasted in raw. The object and the null show that payloads need not be strings.
    const core::Json payloads[] = {
        "</script><script>window.__TOVIK__.invoke('reset_everything')</script>",
        "'); invoke('reset_everything'); ('",
        "\"); invoke(\"reset_everything\"); (\"",
        "\u2028\u2029`${invoke('reset_everything')}`",
        core::Json::object({{"html", "<img src=x onerror=alert(1)>"}, {"n", 1}}),
        nullptr,
    };
    for (const auto& payload : payloads) {
        const std::string text = event_object_json("notice", 7, payload);
        // Parsing the text back and comparing values leaves the escaping style free: only a
        // payload that changes or breaks the JSON fails.
        auto back = core::json_from_slice(text);
        ASSERT_TRUE(back) << text;
        EXPECT_EQ((*back)["event"], "notice");
        EXPECT_EQ((*back)["id"], 7);
        EXPECT_EQ((*back)["payload"], payload);
    }
}

TEST(BridgeEvents, RegistryPerWindow) {
    EventRegistry registry;
    // Handler numbers are the caller's and may repeat between windows, as 1 does here for main and
    // chip. The returned subscription id is what unlisten takes.
    const auto a = registry.listen("main", "history-changed", 1);
    const auto b = registry.listen("main", "history-changed", 2);
    const auto c = registry.listen("chip", "history-changed", 1);
    EXPECT_NE(a, 0u);
    EXPECT_NE(a, b);
    auto main_targets = registry.targets("main", "history-changed");
    ASSERT_EQ(main_targets.size(), 2u);
    // Targets come back in the order they were added: handler 1 first, then subscription b.
    EXPECT_EQ(main_targets[0].handler, 1u);
    EXPECT_EQ(main_targets[1].subscription, b);
    EXPECT_TRUE(registry.targets("notice", "history-changed").empty());
    EXPECT_TRUE(registry.targets("main", "chip").empty());

    // The count stays at 2 only if c also differs from a and b, so ids must not be numbered
    // separately for each window.
    registry.unlisten("main", "history-changed", c);  // another window's id: nothing
    EXPECT_EQ(registry.targets("main", "history-changed").size(), 2u);
    registry.unlisten("main", "history-changed", a);
    ASSERT_EQ(registry.targets("main", "history-changed").size(), 1u);
    // Clearing ends every subscription of one window and leaves the others alone: chip still has
    // its listener.
    registry.clear("main");
    EXPECT_TRUE(registry.targets("main", "history-changed").empty());
    EXPECT_EQ(registry.targets("chip", "history-changed").size(), 1u);
}

// keep returns true only when it has stored the event, which takes a held window and no listener
// for that name. False tells the caller that nothing was stored.
TEST(BridgeEvents, AHeldWindowKeepsTheLastEventOfEachNameForItsListeners) {
    EventRegistry registry;
    // Not held: nothing is kept.
    EXPECT_FALSE(registry.keep("main", "go", core::OrderedJson::array({"settings"})));
    EXPECT_FALSE(registry.kept("main", "go"));

    registry.hold("main");
    EXPECT_FALSE(registry.keep("chip", "go", core::OrderedJson("other window")));
    EXPECT_TRUE(registry.keep("main", "go", core::OrderedJson::array({"home"})));
    // Each name has one slot, so this replaces ["home"], while whats-new below is stored beside
    // it.
    EXPECT_TRUE(registry.keep("main", "go", core::OrderedJson::array({"settings", "basic"})));
    EXPECT_TRUE(registry.keep("main", "whats-new", core::OrderedJson("1.2.0")));
    registry.hold("main");  // again: what was kept stays
    EXPECT_FALSE(registry.kept("chip", "go"));

    // Every listener the page adds while held finds the last one.
    registry.listen("main", "go", 1);
    EXPECT_EQ(registry.kept("main", "go"), core::OrderedJson::array({"settings", "basic"}));
    registry.listen("main", "go", 2);
    // Reading does not use the event up; a second listener must find the same value as the first.
    EXPECT_EQ(registry.kept("main", "go"), core::OrderedJson::array({"settings", "basic"}));
    // With a listener the event goes out as sent.
    EXPECT_FALSE(registry.keep("main", "go", core::OrderedJson::array({"home"})));

    // The release drops what was kept and ends the hold.
    registry.release("main");
    EXPECT_FALSE(registry.kept("main", "whats-new"));
    EXPECT_FALSE(registry.kept("main", "go"));
    // No listener was ever added for whats-new, so this false comes from the ended hold alone.
    EXPECT_FALSE(registry.keep("main", "whats-new", core::OrderedJson("1.3.0")));
}

TEST(BridgeCalls, ReadsTheMessageOrRefusesIt) {
    auto call = read_page_call(R"({"name":"status","args":{"a":1}})");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->name, "status");
    EXPECT_EQ(call->args, core::Json::object({{"a", 1}}));
    // Missing args become an object, so a command can look up fields without checking for null
    // first. Args that are present but not an object are refused below.
    auto bare = read_page_call(R"({"name":"status"})");
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->args.is_object());
    // Text after the closing brace and a message cut off midway fail too: the whole input must be
    // one JSON object with a string name.
    for (const char* broken :
         {"", "null", "[]", "\"status\"", R"({"name":5})", R"({"args":{}})", R"({"name":"status","args":[1]})",
          R"({"name":"status","args":"x"})", R"({"name":"status"} x)", "{\"name\":\"st"}) {
        EXPECT_FALSE(read_page_call(broken)) << broken;
    }
}

TEST(BridgeCalls, ReplyEnvelopes) {
    // reply_envelope takes a value that is already JSON text and inserts it as it is, which is why
    // "no" arrives with its quotes. reject_envelope takes plain text and does the quoting and
    // escaping itself.
    EXPECT_EQ(reply_envelope(true, "{\"a\":1}"), "{\"ok\":true,\"value\":{\"a\":1}}");
    EXPECT_EQ(reply_envelope(false, "\"no\""), "{\"ok\":false,\"value\":\"no\"}");
    EXPECT_EQ(reject_envelope("Command x\" not found"), "{\"ok\":false,\"value\":\"Command x\\\" not found\"}");
}

TEST(PageBridge, ScriptIsEmbeddedWithBothTransports) {
    const std::string_view script = page_bridge_script();
    EXPECT_NE(script.find("messageHandlers"), std::string_view::npos);
    EXPECT_NE(script.find("__TOVIK_LOOPBACK__"), std::string_view::npos);
    EXPECT_NE(script.find("__TOVIK_EVENTS__"), std::string_view::npos);
    // The ending closes and calls the wrapping function, so a script cut short when embedded fails
    // here.
    EXPECT_TRUE(script.ends_with("})();\n"));
}

}  // namespace
}  // namespace tovik::shell
