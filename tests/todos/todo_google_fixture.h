// To-do tests against the loopback Google: a to-do store test whose Google is the fake server, connected
// from the start, with what the to-dos asked of it as short lines.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "google/client.h"
#include "google/connect.h"
#include "platform/scoped_env.h"
#include "support/fake_google_server.h"
#include "todos/todo_fixture.h"

namespace tovik::todos::test_support {

class TodoGoogleTest : public TodoStoreTest {
protected:
    explicit TodoGoogleTest(const char* zone, std::optional<const char*> now = std::nullopt)
        : TodoStoreTest(zone, now) {}
    void SetUp() override {
        TodoStoreTest::SetUp();
        google::set_google_endpoints_for_tests(server_.endpoints());
        env_.set("TOVIK_GOOGLE_DESKTOP_CLIENT_ID", std::string(test::FakeGoogleServer::kClientId));
        env_.set("TOVIK_GOOGLE_DESKTOP_CLIENT_SECRET", std::string("GOCSPX-test-secret"));
        google::store_google_tokens(server_.issue_tokens(core::now() + std::chrono::hours(24)));
    }

    // The Calendar and Tasks calls so far, in order: "task {title}", "calendar {summary}", "fetch
    // {updatedMin}", "status {task id} {status}", "read calendar".
    std::vector<std::string> google_calls() const {
        std::vector<std::string> out;
        constexpr std::string_view kTasks = "/tasks/v1/lists/@default/tasks";
        constexpr std::string_view kEvents = "/calendar/v3/calendars/primary/events";
        for (const auto& r : server_.requests()) {
            const auto body = r.body.empty() ? core::Json() : core::Json::parse(r.body);
            const std::string_view target = r.target;
            if (r.method == "POST" && target == kTasks) {
                out.push_back("task " + body.value("title", ""));
            } else if (r.method == "POST" && target == kEvents) {
                out.push_back("calendar " + body.value("summary", ""));
            } else if (r.method == "GET" && target.starts_with(std::string(kTasks) + "?")) {
                out.push_back("fetch " +
                              google::parse_callback_query(google::callback_query_of("GET " + r.target))["updatedMin"]);
            } else if (r.method == "PATCH" && target.starts_with(kTasks)) {
                out.push_back("status " + r.target.substr(kTasks.size() + 1) + " " + body.value("status", ""));
            } else if (r.method == "GET" && target.starts_with(kEvents)) {
                out.push_back("read calendar");
            }
        }
        return out;
    }
    // google_calls once there are at least n of them (or after a second).
    std::vector<std::string> wait_google_calls(std::size_t n) const {
        for (int i = 0; i < 200 && google_calls().size() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return google_calls();
    }

    test::FakeGoogleServer server_;
    test::ScopedEnv env_;
};

}  // namespace tovik::todos::test_support
