// Account tests: a fresh account state against the loopback account server, and recording needs.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "account/session.h"
#include "account/sign_in.h"
#include "account/sync_state.h"
#include "core/json.h"
#include "platform/scoped_env.h"
#include "support/fake_account_server.h"
#include "support/recording_browser_needs.h"
#include "support/test_support.h"

namespace tovik::test {

// Records what the account asks of the running program. Thread-safe.
class RecordingAccountNeeds : public RecordingBrowserNeeds<account::AccountNeeds> {
public:
    void show_main_window() override {
        std::lock_guard lock(mutex_);
        ++shown_;
    }
    void sync_now() override {
        std::lock_guard lock(mutex_);
        ++syncs_;
    }

    int shown() const {
        std::lock_guard lock(mutex_);
        return shown_;
    }
    int syncs() const {
        std::lock_guard lock(mutex_);
        return syncs_;
    }

private:
    int shown_ = 0;
    int syncs_ = 0;
};

// A fresh data folder and account state, accounts pointed at the loopback server.
class AccountTest : public DataDirTest {
protected:
    void SetUp() override {
        DataDirTest::SetUp();
        env_.set("TOVIK_SUPABASE_URL", server_.base());
        env_.set("TOVIK_SUPABASE_ANON_KEY", std::string(FakeAccountServer::kAnonKey));
        resets_before_ = account::sync_state_resets();
    }

    // How many times the settings sync state was emptied since the test began.
    std::uint64_t sync_resets() const { return account::sync_state_resets() - resets_before_; }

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
    std::uint64_t resets_before_ = 0;
};

}  // namespace tovik::test
