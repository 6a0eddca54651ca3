/*
 * Checks the status JSON that build_status_json assembles from the settings, the audio devices,
 * the login entry, the tidy state and the history. Tests set the fakes or the shared flags first,
 * then build the status and look at single members. The two beta tests are the exception: they
 * call list_betas and beta_on on their own records and build no status.
 */
#include "settings/status.h"

#include <gtest/gtest.h>

#include "app/open_at_login.h"
#include "settings/store.h"
#include "support/test_support.h"
#include "tidy/history.h"
#include "tidy/local_model_state.h"
#include "platform/words.h"

namespace tovik::settings {
namespace {

class StatusTest : public test::DataDirTest {
protected:
    // Both flags live outside the fixture and keep their value from one test to the next, so they
    // are put back before the base class clears up. Without this, a login entry or a cleanup
    // failure set in one test would show in the next one's status.
    void TearDown() override {
        app::login_registered = false;
        tidy::cleanup_not_answering = false;
        DataDirTest::TearDown();
    }
    // Builds the status anew on each call, so a fake changed between two calls shows in the
    // second. Parsing into the ordered form keeps the keys as written; plain Json would sort them.
    core::OrderedJson status() {
        auto value = core::OrderedJson::parse(build_status_json());
        return value;
    }
};

TEST_F(StatusTest, KeysInDeclaredOrderAndCompact) {
    const std::string text = build_status_json();
    EXPECT_EQ(text.find('\n'), std::string::npos);
    const auto value = status();
    std::vector<std::string> keys;
    for (const auto& [k, v] : value.items()) keys.push_back(k);
    // Comparing whole lists checks the order and also that no key is missing or extra. The values
    // below are those of a test that has set nothing up: no model, an idle local model and both
    // warnings off.
    EXPECT_EQ(keys, (std::vector<std::string>{"model", "downloadSize", "config", "mics", "recent", "isWindows", "words",
                                              "betas", "startup", "localModel", "micBlocked", "cleanupNotAnswering"}));
    EXPECT_EQ(value["model"], core::OrderedJson::parse(R"({"kind":"missing"})"));
    EXPECT_EQ(value["downloadSize"], "about 490 MB");
    // Taken from platform_words() and not written out, so the test holds on whichever platform it
    // runs.
    EXPECT_EQ(value["isWindows"], platform::platform_words().windows);
    EXPECT_EQ(value["words"]["defaultMic"], std::string(platform::platform_words().default_mic));
    EXPECT_EQ(value["localModel"], core::OrderedJson::parse(R"({"kind":"idle"})"));
    EXPECT_EQ(value["micBlocked"], false);
    EXPECT_EQ(value["cleanupNotAnswering"], false);
    // Looks for the start of the compact record in the raw text. That finds it only if config is
    // embedded as an object, since inside a JSON string its quotes would be escaped.
    EXPECT_NE(text.find(write_config_compact(current_config()).substr(0, 60)), std::string::npos);
}

TEST_F(StatusTest, BetaTable) {
    struct Case {
        const char* name;
        bool beta_features;
        std::vector<std::string> off;
        std::array<bool, 3> on;
    } cases[] = {
        {"betas off", false, {}, {false, false, false}},
        {"betas off even with empty list", false, {"todos"}, {false, false, false}},
        {"all on", true, {}, {true, true, true}},
        {"local model off", true, {"localModel"}, {true, true, false}},
        {"case differs", true, {"localmodel"}, {true, true, true}},
        {"trailing blank", true, {"localModel "}, {true, true, true}},
        {"two off", true, {"todos", "newIndicator"}, {false, false, true}},
    };
    for (const auto& c : cases) {
        Config config = default_config();
        config.betaFeatures = c.beta_features;
        config.betaOff = c.off;
        const auto betas = list_betas(config);
        ASSERT_EQ(betas.size(), 3u);
        EXPECT_EQ(betas[0].id, "newIndicator");
        EXPECT_EQ(betas[1].id, "todos");
        EXPECT_EQ(betas[2].id, "localModel");
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(betas[i].on, c.on[i]) << c.name << " " << betas[i].id;
            EXPECT_EQ(beta_on(kBetas[i], config), c.on[i]) << c.name;
        }
    }
}

TEST_F(StatusTest, BetaTexts) {
    const auto betas = list_betas(default_config());
    EXPECT_EQ(betas[0].name, "New indicator and notices");
    EXPECT_EQ(betas[1].detail,
              "What you promise in messages (\u201CI\u2019ll send it by Friday\u201D) lands on Home with a reminder, and can "
              "go to Google Calendar and Tasks.");
    EXPECT_EQ(betas[2].name, "Tidy on this PC");
    EXPECT_NE(betas[2].detail.find("One-time download of about 2.5 GB; uses about 3.6 GB"), std::string::npos);
    EXPECT_NE(betas[2].detail.find("it's loading"), std::string::npos);
}

// Startup is on when the program is registered and the user's switch is not known to be off. A
// missing or unreadable switch is nullopt and does not count as off: registered with nullopt gives
// on, registered with true gives off. Without a registration the switch makes no difference.
TEST_F(StatusTest, StartupTable) {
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
        app::login_registered = c.registered;
        fakes_.autostart->user_switched_off = c.switched_off;
        const auto value = status()["startup"];
        EXPECT_EQ(value["on"], c.on) << c.name;
        EXPECT_EQ(value["statusLine"], std::string(c.on ? platform::platform_words().startup_on : platform::platform_words().startup_off))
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
    // A failed device listing gives an empty mics array; the status is still built and the error
    // text is not put in place of the list.
    fakes_.audio->devices = std::unexpected(std::string("no sound server"));
    EXPECT_EQ(status()["mics"], core::OrderedJson::array());
}

// With 80 entries saved, 50 are shown: the first is "text 79" and the last "text 30", which is 80
// - 50. With 3 there is no cut, and the list runs from "text 2" down to "text 0".
TEST_F(StatusTest, RecentIsNewestFirstAndCapped) {
    for (int n : {3, 80}) {
        std::vector<tidy::Zib> zibs;
        // The entries are added oldest first, the order the history is saved in, so the status has
        // to turn them round.
        for (int i = 0; i < n; ++i) {
            auto zib = tidy::new_zib("App", "app.exe", "raw", "text " + std::to_string(i), "Mic", std::nullopt, 1.0);
            zibs.push_back(zib);
        }
        tidy::save_history(zibs);
        const auto recent = status()["recent"];
        ASSERT_EQ(recent.size(), std::min<std::size_t>(n, 50)) << n;
        EXPECT_EQ(recent[0]["text"], "text " + std::to_string(n - 1));
        EXPECT_EQ(recent.back()["text"], "text " + std::to_string(n - recent.size()));
    }
}

}  // namespace
}  // namespace tovik::settings
