// Account tests: a fresh account state against the loopback account server, and recording needs.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "account/session.h"
#include "account/sign_in.h"
#include "core/json.h"
#include "platform/scoped_env.h"
#include "support/fake_account_server.h"
#include "support/test_support.h"

namespace tovik::test {

// Records what the account asks of the running program. Thread-safe.
class RecordingAccountNeeds : public account::AccountNeeds {
public:
    struct Event {
        std::string name;
        core::Json payload;
    };
    // Runs for every opened address, on the sign-in's thread; its error fails the opening.
    std::function<std::expected<void, std::string>(const std::string& url)> on_open = [](const std::string&) {
        return std::expected<void, std::string>();
    };

    void emit_to_main(std::string_view event, const core::Json& payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(event), payload});
    }
    std::expected<void, std::string> open_in_browser(std::string_view url) override {
        {
            std::lock_guard lock(mutex_);
            opened_.emplace_back(url);
        }
        return on_open(std::string(url));
    }
    void show_main_window() override {
        std::lock_guard lock(mutex_);
        ++shown_;
    }
    void sync_now() override {
        std::lock_guard lock(mutex_);
        ++syncs_;
    }
    void reset_sync_state() override {
        std::lock_guard lock(mutex_);
        ++resets_;
    }

    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<std::string> opened() const {
        std::lock_guard lock(mutex_);
        return opened_;
    }
    int shown() const {
        std::lock_guard lock(mutex_);
        return shown_;
    }
    int syncs() const {
        std::lock_guard lock(mutex_);
        return syncs_;
    }
    int resets() const {
        std::lock_guard lock(mutex_);
        return resets_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Event> events_;
    std::vector<std::string> opened_;
    int shown_ = 0;
    int syncs_ = 0;
    int resets_ = 0;
};

// A fresh data folder and account state, accounts pointed at the loopback server.
class AccountTest : public DataDirTest {
protected:
    void SetUp() override {
        DataDirTest::SetUp();
        account::reset_account_state_for_tests();
        env_.set("TOVIK_SUPABASE_URL", server_.base());
        env_.set("TOVIK_SUPABASE_ANON_KEY", std::string(FakeAccountServer::kAnonKey));
    }
    void TearDown() override {
        account::reset_account_state_for_tests();
        DataDirTest::TearDown();
    }

    // Signs in as the server would after a code check, without a request.
    account::Session sign_in_directly(const std::string& email = "ada@example.com") {
        auto session = account::session_from_auth(server_.issue_session(email, "email"));
        EXPECT_TRUE(session.has_value());
        account::store_session(*session);
        return *session;
    }

    std::string log_text() { return read(data() / "tovik.log"); }

    FakeAccountServer server_;
    ScopedEnv env_;
    RecordingAccountNeeds needs_;
};

}  // namespace tovik::test
