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
#include "support/recording_browser_needs.h"
#include "support/test_support.h"

namespace tovik::test {

// Records events and opened addresses. Thread-safe.
class RecordingGoogleNeeds : public RecordingBrowserNeeds<google::GoogleNeeds> {};

// A fresh data folder and Google state, the client configured and Google pointed at the loopback server.
class GoogleTest : public DataDirTest {
protected:
    void SetUp() override {
        DataDirTest::SetUp();
        google::set_google_endpoints_for_tests(server_.endpoints());
        env_.set("TOVIK_GOOGLE_DESKTOP_CLIENT_ID", std::string(FakeGoogleServer::kClientId));
        env_.set("TOVIK_GOOGLE_DESKTOP_CLIENT_SECRET", std::string("GOCSPX-test-secret"));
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
