// What the to-do tests share: times written as RFC 3339 text, a plain to-do, and a data folder with an
// empty to-do store under a time zone and, when given, a fixed clock.
#pragma once

#include <optional>
#include <string>

#include "core/time.h"
#include "support/test_support.h"
#include "todos/todo_store.h"

namespace tovik::todos::test_support {

inline core::SystemTime at(const char* text) { return *core::parse_rfc3339(text); }

// A promise said in Slack, made at `created`.
inline Todo plain_todo(std::string id, const char* created, std::string title = "Send the deck") {
    Todo t;
    t.id = std::move(id);
    t.zibId = "z";
    t.title = std::move(title);
    t.said = "I'll send the deck.";
    t.app = "Slack";
    t.bundleID = "slack.exe";
    t.created = at(created);
    return t;
}

class TodoStoreTest : public test::DataDirTest {
protected:
    explicit TodoStoreTest(const char* zone, std::optional<const char*> now = std::nullopt) : zone_(zone), now_(now) {}
    void SetUp() override {
        DataDirTest::SetUp();
        core::set_time_zone_for_tests(zone_);
        if (now_) core::set_clock_for_tests([now = *now_] { return at(now); });
    }

private:
    const char* zone_;
    std::optional<const char*> now_;
};

}  // namespace tovik::todos::test_support
