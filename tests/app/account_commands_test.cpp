// The account commands through the command layer, and sign-in links through the handle.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "account/account_test_support.h"
#include "account/client.h"
#include "account/sign_in.h"
#include "app/account_needs_app.h"
#include "app/commands.h"
#include "app/second_instance.h"
#include "core/files.h"
#include "core/text.h"
#include "support/app_support.h"

namespace tovik::app {
namespace {

using core::Json;

// Gives each test an app whose test windows record what is sent to them, on top of the account
// fixture's fakes. Calls go through handle_invoke and come back as futures, so a test can act
// while a sign-in is still open.
class AccountCommandsTest : public test::AccountTest {
protected:
    void SetUp() override {
        AccountTest::SetUp();
        // Hooked up before the app is made, so no show can be missed.
        windows_->on_show = [this] { shown_ = true; };
        app_ = test::app_with_windows(windows_);
        listen_deep_links(app_);  // as at start-up: a link's event reaches the sign-in
    }

    std::future<InvokeReply> call(std::string name, Json args = Json::object()) {
        // A promise can be moved but not copied; the shared pointer lets the callback be copied
        // and keeps the promise alive until a late answer.
        auto promise = std::make_shared<std::promise<InvokeReply>>();
        auto answer = promise->get_future();
        EXPECT_TRUE(handle_invoke(app_, InvokeCall{std::move(name), std::move(args), "main",
                                                   [promise](InvokeReply r) { promise->set_value(std::move(r)); }}));
        return answer;
    }

    // The events sent so far ("emit {window} {event} {payload}").
    std::vector<std::string> events() {
        std::vector<std::string> out;
        // substr(5) cuts off "emit " and leaves window, event and payload.
        for (auto& line : windows_->lines())
            if (line.starts_with("emit ")) out.push_back(line.substr(5));
        return out;
    }

    std::shared_ptr<test::TestWindows> windows_ = std::make_shared<test::TestWindows>();
    AppHandle app_;
    // Atomic, because the show may come from the thread running the sign-in while the test reads
    // it.
    std::atomic<bool> shown_{false};
};

TEST_F(AccountCommandsTest, CodeSignInStatusAndSignOut) {
    EXPECT_EQ(call("account_status").get().json, R"({"configured":true,"user":null,"lastSync":null,"waiting":false})");
    EXPECT_EQ(call("account_send_code", {{"email", "ada@example.com"}}).get().json, "null");
    auto bad = call("account_verify", {{"email", "ada@example.com"}, {"code", "1"}}).get();
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(Json::parse(bad.json), account::kBadCodeText);
    EXPECT_EQ(call("account_verify", {{"email", "ada@example.com"}, {"code", "123456"}}).get().json, "null");
    EXPECT_NE(call("account_status").get().json.find(R"("email":"ada@example.com")"), std::string::npos);
    // One event for the whole run so far: sending the code and the refused code announced nothing.
    ASSERT_EQ(events().size(), 1u);
    EXPECT_TRUE(events()[0].starts_with("main account-changed {")) << events()[0];
    EXPECT_EQ(call("account_cancel").get().json, "null");
    EXPECT_EQ(call("account_sign_out").get().json, "null");
    // Deleting needs a signed-in account, so after the sign-out it is refused with its own text.
    EXPECT_EQ(Json::parse(call("account_delete").get().json), account::kSignedOutText);
}

TEST_F(AccountCommandsTest, ASignInLinkReachesTheWaitingBrowserSignIn) {
    // An ordinary start argument is left alone: false means it was not taken as a sign-in link.
    EXPECT_FALSE(account::handle_sign_in_link(*make_account_needs(app_), "--background"));
    auto reply = call("account_sign_in", {{"provider", "github"}});
    // The browser opens through the platform launcher, to the product site's callback page.
    std::string opened;
    // The call may return before the browser is opened, so the fake launcher is polled for up to
    // 500 turns of 10 ms, about 5 seconds.
    for (int i = 0; i < 500 && opened.empty(); ++i) {
        for (const auto& c : fakes_.launcher->calls())
            if (c.starts_with("open_url ")) opened = c.substr(9);
        if (opened.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(opened.starts_with("https://")) << opened;
    const auto pairs = account::parse_query_pairs(opened.substr(opened.find('?') + 1));
    // The return address is itself an address inside a query, so it is decoded before its ending
    // is compared.
    const std::string back = account::percent_decode(pairs.at("redirect_to"));
    EXPECT_TRUE(back.ends_with("/auth/callback")) << back;
    EXPECT_EQ(pairs.at("provider"), "github");
    // A second start with the link hands it over; the window is shown by the sign-in.
    on_second_instance(app_, {"tovik", "tovik://auth-callback?error=access_denied"});
    auto answer = reply.get();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, R"("")");
    EXPECT_TRUE(shown_);
    EXPECT_EQ(events().size(), 2u);  // waiting, ended
}

// The log lines of the sign-in about links it was handed.
std::vector<std::string> sign_in_link_lines() {
    std::vector<std::string> lines;
    const auto log = core::read_file(core::data_dir() / "tovik.log", 1 << 24);
    // No log yet counts as no lines.
    if (!log) return lines;
    for (auto line : core::text_lines(*log)) {
        if (line.find("account: a sign-in link came") != std::string_view::npos) lines.emplace_back(line);
    }
    return lines;
}

TEST_F(AccountCommandsTest, ASignInLinkFromASecondStartIsHandledOnce) {
    auto reply = call("account_sign_in", {{"provider", "github"}});
    std::string opened;
    // The link is held back until the launcher has been called, since it needs a sign-in that is
    // already waiting for it.
    for (int i = 0; i < 500 && opened.empty(); ++i) {
        for (const auto& c : fakes_.launcher->calls())
            if (c.starts_with("open_url ")) opened = c.substr(9);
        if (opened.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(opened.starts_with("https://")) << opened;
    on_second_instance(app_, {"tovik", "tovik://auth-callback?error=access_denied"});
    // Waiting for the reply puts the log check after the sign-in's end.
    EXPECT_FALSE(reply.get().ok);
    EXPECT_TRUE(shown_);
    EXPECT_EQ(sign_in_link_lines(), std::vector<std::string>{});  // taken, and not offered again

    // With no sign-in waiting, the link is turned away once.
    on_second_instance(app_, {"tovik", "tovik://auth-callback?code=1"});
    const auto lines = sign_in_link_lines();
    // Asserted, not expected, because lines[0] is read next; two lines would mean the link was
    // offered twice.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with("account: a sign-in link came with no sign-in waiting")) << lines[0];
}

}  // namespace
}  // namespace tovik::app
