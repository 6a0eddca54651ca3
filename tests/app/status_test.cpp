/*
 * Checks the JSON that build_status_json returns by changing the state it reads, parsing the text
 * and comparing single keys. That state is reached through the fakes, two plain globals, the
 * desktop routes and the saved history. Each status() call builds the text afresh, so a test can
 * alter the state and ask again within one body. The two globals outlive a test, so the fixture
 * puts them back.
 */
#include "app/status.h"

#include <gtest/gtest.h>

#include "app/open_at_login.h"
#include "settings/store.h"
#include "dictation/speech_model.h"
#include "support/test_support.h"
#include "history/history.h"
#include "tidy/local_model_state.h"
#include "platform/desktop.h"
#include "platform/words.h"

namespace tovik::app {
namespace {

class StatusTest : public test::DataDirTest {
protected:
    void TearDown() override {
        // A true left in either global would carry over into the next test of the same process;
        // KeysInDeclaredOrderAndCompact, for one, expects cleanupNotAnswering to be false.
        login_registered = false;
        tidy::cleanup_not_answering = false;
        DataDirTest::TearDown();
    }
    core::OrderedJson status() {
        // The key order checks need an ordered JSON type here: one that sorted its keys would lose
        // the order in which the text has them.
        auto value = core::OrderedJson::parse(build_status_json());
        return value;
    }
};

TEST_F(StatusTest, KeysInDeclaredOrderAndCompact) {
    const std::string text = build_status_json();
    // A line break inside a string value would be escaped, so a raw one could only come from
    // indented output.
    EXPECT_EQ(text.find('\n'), std::string::npos);
    const auto value = status();
    std::vector<std::string> keys;
    for (const auto& [k, v] : value.items()) keys.push_back(k);
    // The whole list is compared, so an added, missing or moved key fails alike. A new status
    // field has to be entered here at its place.
    EXPECT_EQ(keys, (std::vector<std::string>{"model", "downloadSize", "config", "mics", "recent", "isWindows", "words",
                                              "betas", "startup", "localModel", "micBlocked", "cleanupNotAnswering",
                                              "credentialStore", "desktop"}));
    EXPECT_EQ(value["model"], core::OrderedJson::parse(R"({"kind":"missing"})"));
    EXPECT_EQ(value["downloadSize"], "about 490 MB");
    EXPECT_EQ(value["isWindows"], platform::platform_words().windows);
    EXPECT_EQ(value["words"]["defaultMic"], std::string(platform::platform_words().default_mic));
    EXPECT_EQ(value["words"]["thisPc"], std::string(platform::platform_words().this_pc));
    EXPECT_EQ(value["words"]["yourPcs"], std::string(platform::platform_words().your_pcs));
    EXPECT_EQ(value["localModel"], core::OrderedJson::parse(R"({"kind":"idle"})"));
    EXPECT_EQ(value["micBlocked"], false);
    EXPECT_EQ(value["cleanupNotAnswering"], false);
    // Searches the raw text, so the config must be embedded in the same compact form and key order
    // that write_config_compact gives.
    EXPECT_NE(text.find(settings::write_config_compact(settings::current_config()).substr(0, 60)), std::string::npos);
}

TEST_F(StatusTest, DesktopRecordAsThePlatformFoundIt) {
    // Before any routes are set the record is still whole: empty strings and an empty steps array,
    // not null or absent keys.
    EXPECT_EQ(status()["desktop"], core::OrderedJson::parse(R"({"session":"","desktop":"","talkKey":"","typing":"",
        "clipboard":"","appInFront":"","overlays":"","steps":[]})"));
    // The braces fill DesktopRoutes by position, so the values must follow its member order. The
    // seven strings all differ, so two members swapped on their way into the JSON would show.
    platform::set_desktop_routes(platform::DesktopRoutes{"wayland",
                                                         "sway",
                                                         "compositor-binding",
                                                         "virtual-keyboard",
                                                         "data-control",
                                                         "foreign-toplevel",
                                                         "layer-shell",
                                                         {"bindsym --no-repeat Alt_R exec tovik --talk down"}});
    EXPECT_EQ(status()["desktop"], core::OrderedJson::parse(R"({"session":"wayland","desktop":"sway",
        "talkKey":"compositor-binding","typing":"virtual-keyboard","clipboard":"data-control",
        "appInFront":"foreign-toplevel","overlays":"layer-shell",
        "steps":["bindsym --no-repeat Alt_R exec tovik --talk down"]})"));
}

TEST_F(StatusTest, StartupTable) {
    // Startup is on when the program is registered and the user has not switched it off. An empty
    // switched_off does not count as off: registered with nullopt gives on, registered with true
    // gives off.
    struct Case {
        const char* name;
        bool registered;
        std::optional<bool> switched_off;
        bool on;
    } cases[] = {
        {"registered, no switch", true, std::nullopt, true},
        {"registered, switched off", true, true, false},
        {"registered, switched on", true, false, true},
        {"not registered", false, false, false},
        {"not registered, unreadable", false, std::nullopt, false},
    };
    for (const auto& c : cases) {
        login_registered = c.registered;
        fakes_.autostart->user_switched_off = c.switched_off;
        // Copies the member out, as the object returned by status() is gone after this statement.
        const auto value = status()["startup"];
        EXPECT_EQ(value["on"], c.on) << c.name;
        EXPECT_EQ(value["statusLine"],
                  std::string(c.on ? platform::platform_words().startup_on : platform::platform_words().startup_off))
            << c.name;
        EXPECT_EQ(value.begin().key(), "on");
    }
}

TEST_F(StatusTest, MicsAndFlags) {
    fakes_.audio->devices = std::vector<std::string>{"Built-in", "USB"};
    fakes_.audio->blocked = true;
    tidy::cleanup_not_answering = true;
    auto value = status();
    EXPECT_EQ(value["mics"], core::OrderedJson::parse(R"(["Built-in","USB"])"));
    EXPECT_EQ(value["micBlocked"], true);
    EXPECT_EQ(value["cleanupNotAnswering"], true);
    fakes_.audio->devices =
        std::unexpected(platform::AudioError{platform::AudioError::Kind::Failed, "no sound server"});
    // A failed device listing still gives an array, an empty one, so a reader of mics needs no
    // separate error case.
    EXPECT_EQ(status()["mics"], core::OrderedJson::array());
}

TEST_F(StatusTest, RecentIsNewestFirstAndCapped) {
    // 3 stays under the cap of 50 and 80 goes over it. With 80 the texts run from 0 to 79: text 79
    // comes first and the last one kept is 80 - 50, text 30. With 3 they run from text 2 down to
    // text 0.
    for (int n : {3, 80}) {
        std::vector<history::Zib> zibs;
        for (int i = 0; i < n; ++i) {
            auto zib = history::new_zib("App", "app.exe", "raw", "text " + std::to_string(i), "Mic", std::nullopt, 1.0);
            // Appending makes the saved list oldest first, so the status has to turn it round.
            zibs.push_back(zib);
        }
        history::save_history(zibs);
        const auto recent = status()["recent"];
        // Stops the test on a wrong size, as the element reads below need a list that is not
        // empty.
        ASSERT_EQ(recent.size(), std::min<std::size_t>(n, 50)) << n;
        EXPECT_EQ(recent[0]["text"], "text " + std::to_string(n - 1));
        EXPECT_EQ(recent.back()["text"], "text " + std::to_string(n - recent.size()));
    }
}

}  // namespace
}  // namespace tovik::app
