#include "app/deep_link.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/second_instance.h"

namespace tovik::app {
namespace {

struct DeepLinkCase {
    std::vector<std::string> args;
    std::optional<std::string> link;
};

TEST(DeepLink, OnlyASingleTovikUrlAfterThePathIsALink) {
    const DeepLinkCase cases[] = {
        {{"/usr/bin/tovik", "tovik://auth-callback/?code=1&state=2"}, "tovik://auth-callback/?code=1&state=2"},
        {{"/usr/bin/tovik", "tovik://auth-callback?code=1"}, "tovik://auth-callback/?code=1"},
        {{"/usr/bin/tovik", "TOVIK://auth-callback/"}, "tovik://auth-callback/"},
        {{"/usr/bin/tovik", "ToViK://Auth-Callback/x"}, "tovik://Auth-Callback/x"},
        {{"/usr/bin/tovik", "tovik://a/b#frag"}, "tovik://a/b#frag"},
        {{"/usr/bin/tovik"}, std::nullopt},
        {{}, std::nullopt},
        {{"/usr/bin/tovik", "--background"}, std::nullopt},
        {{"/usr/bin/tovik", "tovik://auth-callback/", "--background"}, std::nullopt},
        {{"/usr/bin/tovik", "--background", "tovik://auth-callback/"}, std::nullopt},
        {{"/usr/bin/tovik", "https://example.com/"}, std::nullopt},
        {{"/usr/bin/tovik", "tovikx://auth-callback/"}, std::nullopt},
        {{"/usr/bin/tovik", "tovik"}, std::nullopt},
        {{"/usr/bin/tovik", "tovik://"}, std::nullopt},
        {{"/usr/bin/tovik", "tovik://a b"}, std::nullopt},
        {{"/usr/bin/tovik", std::string("tovik://a\0b", 11)}, std::nullopt},
        {{"/usr/bin/tovik", ""}, std::nullopt},
    };
    for (const auto& c : cases) {
        const std::string shown = c.args.size() > 1 ? c.args[1] : "(none)";
        EXPECT_EQ(deep_link_of(c.args), c.link) << shown;
    }
}

// What on_second_instance did, in order.
struct Recorder {
    std::vector<std::string> calls;
    std::string taken;  // the argument the sign-in takes, if any

    AppHandle app() {
        auto app = std::make_shared<App>();
        app->show_main_window = [this] { calls.push_back("show"); };
        app->handle_sign_in_link = [this](std::string_view text) {
            calls.push_back("sign-in " + std::string(text));
            return !taken.empty() && text == taken;
        };
        app->app_events->listen(std::string(kDeepLinkEvent),
                                [this](const core::Json& payload) { calls.push_back("event " + payload.dump()); });
        return app;
    }
};

TEST(SecondInstance, NoArgumentsShowsTheMainWindow) {
    Recorder r;
    on_second_instance(r.app(), {"/usr/bin/tovik"});
    EXPECT_EQ(r.calls, (std::vector<std::string>{"sign-in /usr/bin/tovik", "show"}));
}

TEST(SecondInstance, BackgroundStartShowsTheMainWindow) {
    Recorder r;
    on_second_instance(r.app(), {"/usr/bin/tovik", "--background"});
    EXPECT_EQ(r.calls, (std::vector<std::string>{"sign-in /usr/bin/tovik", "sign-in --background", "show"}));
}

TEST(SecondInstance, ALinkIsAnnouncedFirstThenOffered) {
    Recorder r;
    on_second_instance(r.app(), {"/usr/bin/tovik", "tovik://other/"});
    EXPECT_EQ(r.calls, (std::vector<std::string>{"event [\"tovik://other/\"]", "sign-in /usr/bin/tovik",
                                                 "sign-in tovik://other/", "show"}));
}

TEST(SecondInstance, ATakenArgumentStopsTheOffersAndKeepsTheWindow) {
    Recorder r;
    r.taken = "tovik://auth-callback/?code=1";
    on_second_instance(r.app(), {"/usr/bin/tovik", "x", "tovik://auth-callback/?code=1", "y"});
    EXPECT_EQ(r.calls, (std::vector<std::string>{"sign-in /usr/bin/tovik", "sign-in x",
                                                 "sign-in tovik://auth-callback/?code=1"}));
}

TEST(SecondInstance, DeepLinkListenerOffersEveryUrlOfTheEvent) {
    Recorder r;
    auto app = r.app();
    listen_deep_links(app);
    app->app_events->emit(kDeepLinkEvent, core::Json::array({"tovik://a/", "tovik://b/"}));
    EXPECT_EQ(r.calls, (std::vector<std::string>{"event [\"tovik://a/\",\"tovik://b/\"]", "sign-in tovik://a/",
                                                 "sign-in tovik://b/"}));
}

TEST(SecondInstance, DeepLinkPayloadsThatAreNotUrlListsAreIgnored) {
    const core::Json payloads[] = {nullptr, "tovik://a/", core::Json::object(), core::Json::array({1}),
                                   core::Json::array({"tovik://a/", nullptr})};
    for (const auto& payload : payloads) {
        Recorder r;
        handle_deep_link_urls(r.app(), payload);
        EXPECT_TRUE(r.calls.empty()) << payload.dump();
    }
}

}  // namespace
}  // namespace tovik::app
