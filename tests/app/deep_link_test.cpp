/*
 * Checks which command lines count as a deep link and what a second start does with one. A table
 * of argument lists goes through deep_link_of, whose result is compared with the expected link in
 * normalised form. The remaining tests pass similar lists to on_second_instance with an app whose
 * window and event callbacks write to one shared list, so a wrong order fails as well as a wrong
 * call.
 */
#include "app/deep_link.h"

#include <gtest/gtest.h>

#include "support/app_support.h"

#include <optional>
#include <string>
#include <vector>

#include "app/second_instance.h"

namespace tovik::app {
namespace {

// args is the whole command line, program path first; nullopt in link means the arguments must be
// refused.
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

    // Both callbacks capture this, so the Recorder must stay in place and outlive the returned
    // app.
    AppHandle app() {
        auto windows = std::make_shared<test::TestWindows>();
        windows->on_show = [this] { calls.push_back("show"); };
        auto app = test::app_with_windows(windows);
        app->app_events->listen(std::string(kDeepLinkEvent),
                                [this](const core::Json& payload) { calls.push_back("event " + payload.dump()); });
        return app;
    }
};

TEST(SecondInstance, StartsWithoutALinkShowTheMainWindow) {
    const std::vector<std::string> starts[] = {{"/usr/bin/tovik"}, {"/usr/bin/tovik", "--background"}};
    for (const auto& args : starts) {
        // A new Recorder for each start keeps the first start's "show" out of the second
        // comparison.
        Recorder r;
        on_second_instance(r.app(), args);
        EXPECT_EQ(r.calls, (std::vector<std::string>{"show"})) << args.size();
    }
}

TEST(SecondInstance, ALinkIsAnnouncedFirst) {
    Recorder r;
    on_second_instance(r.app(), {"/usr/bin/tovik", "tovik://other/"});
    // The payload is a JSON array holding the link, not a bare string.
    EXPECT_EQ(r.calls, (std::vector<std::string>{"event [\"tovik://other/\"]", "show"}));
}

}  // namespace
}  // namespace tovik::app
