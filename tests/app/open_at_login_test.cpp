/*
 * Checks that the open-at-login setting stays in step with the system's registration, which a fake
 * autostart plays here. The tests set the fake's state, call the sync, state, apply or command
 * function, then compare the fake's recorded calls with the settings, config.json, the log and
 * login_registered. The registration decides: the setting follows it, also when a change fails.
 */
#include "app/open_at_login.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/json.h"
#include "settings/store.h"
#include "support/app_support.h"
#include "support/test_support.h"
#include "platform/words.h"

namespace tovik::app {
namespace {

class OpenAtLoginTest : public test::DataDirTest {
protected:
    // A text that doesn't parse records a failure and then reads as off, so a test that expects
    // off can't pass on a broken config.json. A missing openAtLogin key also reads as off.
    bool saved_open_at_login() {
        auto value = core::json_from_slice(read(data() / "config.json"));
        EXPECT_TRUE(value.has_value());
        return value && value->value("openAtLogin", false);
    }
    std::string log() const { return read(data() / "tovik.log"); }

    AppHandle app_ = test::make_test_app().app;
};

TEST_F(OpenAtLoginTest, FirstRunRegistersAndWritesTheSettings) {
    EXPECT_TRUE(sync_open_at_login(app_, true));
    EXPECT_EQ(fakes_.autostart->calls, (std::vector<std::string>{"enable --background"}));
    EXPECT_TRUE(login_registered.load());
    ASSERT_TRUE(std::filesystem::exists(data() / "config.json"));
    EXPECT_TRUE(saved_open_at_login());
    EXPECT_EQ(startup_status_of(true).statusLine, platform::platform_words().startup_on);
}

// On a later start the missing registration wins: the setting is turned off and saved, and the
// entry is not put back.
TEST_F(OpenAtLoginTest, LaterStartsNeverRegisterAgain) {
    fakes_.autostart->registered = false;
    EXPECT_FALSE(sync_open_at_login(app_, false));
    EXPECT_TRUE(fakes_.autostart->calls.empty());
    EXPECT_FALSE(login_registered.load());
    EXPECT_FALSE(settings::current_config().openAtLogin);
    EXPECT_FALSE(saved_open_at_login());
}

TEST_F(OpenAtLoginTest, UnchangedStateIsNotSavedOnALaterStart) {
    fakes_.autostart->registered = true;
    EXPECT_TRUE(sync_open_at_login(app_, false));
    // The registration matches the setting in force without a config.json, so there is nothing to
    // write.
    EXPECT_FALSE(std::filesystem::exists(data() / "config.json"));
}

TEST_F(OpenAtLoginTest, FailedFirstRegistrationIsLoggedAndTheStateSaved) {
    fakes_.autostart->fail_with = "no autostart folder";
    EXPECT_FALSE(sync_open_at_login(app_, true));
    EXPECT_NE(log().find(" login: couldn't turn on open at login (no autostart folder)\n"), std::string::npos);
    EXPECT_FALSE(saved_open_at_login());
}

TEST_F(OpenAtLoginTest, StateRule) {
    struct Case {
        std::expected<bool, std::string> registered;
        std::optional<bool> switched_off;
        bool on;
    };
    // On needs a registration and no switch-off: {true, nullopt} is on, {true, true} is off. A
    // registration that can't be read counts as none.
    const Case cases[] = {
        {true, std::nullopt, true},   {true, false, true},
        {true, true, false},          {false, false, false},
        {false, std::nullopt, false}, {std::unexpected(std::string("can't read")), false, false},
    };
    for (const auto& c : cases) {
        fakes_.autostart->registered = c.registered;
        fakes_.autostart->user_switched_off = c.switched_off;
        EXPECT_EQ(open_at_login_state(app_, false), c.on);
        EXPECT_EQ(settings::current_config().openAtLogin, c.on);
        // This follows the registration alone: for {true, true} the state is off, yet
        // login_registered stays true.
        EXPECT_EQ(login_registered.load(), c.registered.value_or(false));
    }
}

TEST_F(OpenAtLoginTest, TurningOnAfterTheUserSwitchedItOffRegistersAfresh) {
    fakes_.autostart->registered = true;
    fakes_.autostart->user_switched_off = true;
    apply_open_at_login(app_, true);
    // The entry is still registered, so it is removed before it is added again.
    EXPECT_EQ(fakes_.autostart->calls, (std::vector<std::string>{"disable", "enable --background"}));
}

TEST_F(OpenAtLoginTest, CommandAnswersTheNewState) {
    auto on = set_open_at_login(app_, true);
    EXPECT_TRUE(on.on);
    EXPECT_EQ(on.statusLine, platform::platform_words().startup_on);
    EXPECT_EQ(fakes_.autostart->calls, (std::vector<std::string>{"enable --background"}));
    auto off = set_open_at_login(app_, false);
    EXPECT_FALSE(off.on);
    EXPECT_EQ(off.statusLine, platform::platform_words().startup_off);
    EXPECT_FALSE(settings::current_config().openAtLogin);
}

TEST_F(OpenAtLoginTest, FailedChangeIsLoggedAndAnswersWhatHolds) {
    fakes_.autostart->registered = true;
    fakes_.autostart->fail_with = "read-only";
    // The answer comes from the registration after the attempt, not from the request: the failed
    // disable leaves it on.
    EXPECT_TRUE(set_open_at_login(app_, false).on);
    EXPECT_NE(log().find(" login: couldn't turn open at login off (read-only)\n"), std::string::npos);
    fakes_.autostart->registered = false;
    EXPECT_FALSE(set_open_at_login(app_, true).on);
    EXPECT_NE(log().find(" login: couldn't turn open at login on (read-only)\n"), std::string::npos);
}

}  // namespace
}  // namespace tovik::app
