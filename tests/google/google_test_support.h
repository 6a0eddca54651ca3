// Google tests: a fresh Google state against the loopback Google, and needs that record what the
// connection asks of the running program.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/json.h"
#include "google/client.h"
#include "google/connect.h"
#include "platform/scoped_env.h"
#include "support/fake_google_server.h"
#include "support/test_support.h"

namespace tovik::test {

// Records events, opened addresses and completion passes. Thread-safe.
class RecordingGoogleNeeds : public google::GoogleNeeds {
public:
    struct Event {
        std::string name;
        core::Json payload;
    };
    // Runs for every opened address on the flow's thread; its error fails the opening.
    std::function<std::expected<void, std::string>(const std::string& url)> on_open = [](const std::string&) {
        return std::expected<void, std::string>();
    };

    void emit_to_main(std::string_view event, const core::Json& payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(event), payload});
        changed_.notify_all();
    }
    std::expected<void, std::string> open_in_browser(std::string_view url) override {
        {
            std::lock_guard lock(mutex_);
            opened_.emplace_back(url);
        }
        return on_open(std::string(url));
    }
    void apply_google_completions() override {
        std::lock_guard lock(mutex_);
        ++completions_;
    }

    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<std::string> event_names() const {
        std::vector<std::string> names;
        for (const auto& e : events()) names.push_back(e.name);
        return names;
    }
    std::vector<std::string> opened() const {
        std::lock_guard lock(mutex_);
        return opened_;
    }
    int completions() const {
        std::lock_guard lock(mutex_);
        return completions_;
    }
    // Waits up to 10 s for at least n events.
    bool wait_for_events(std::size_t n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return events_.size() >= n; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
    std::vector<std::string> opened_;
    int completions_ = 0;
};

// A fresh data folder and Google state, the client configured and Google pointed at the loopback server.
class GoogleTest : public DataDirTest {
protected:
    void SetUp() override {
        DataDirTest::SetUp();
        google::reset_google_state_for_tests();
        google::set_google_endpoints_for_tests(server_.endpoints());
        env_.set("TOVIK_GOOGLE_DESKTOP_CLIENT_ID", std::string(FakeGoogleServer::kClientId));
        env_.set("TOVIK_GOOGLE_DESKTOP_CLIENT_SECRET", std::string("GOCSPX-test-secret"));
    }
    void TearDown() override {
        google::reset_google_state_for_tests();
        google::set_google_endpoints_for_tests(std::nullopt);
        DataDirTest::TearDown();
    }

    // Connects as a finished connect flow would have, without a request.
    google::Tokens connect_directly(core::SystemTime expires_at) {
        auto tokens = server_.issue_tokens(expires_at);
        google::store_google_tokens(tokens);
        return tokens;
    }
    std::optional<std::string> stored_entry() const {
        auto it = fakes_.credentials->secrets.find({"Tovik", "google"});
        if (it == fakes_.credentials->secrets.end()) return std::nullopt;
        return it->second;
    }
    std::string log_text() { return read(data() / "tovik.log"); }

    FakeGoogleServer server_;
    ScopedEnv env_;
    RecordingGoogleNeeds needs_;
};

}  // namespace tovik::test
