// Shared set-up of the moments tests: a data folder, a fixed clock and zone, an empty moments store,
// settings that reach a chat stub, and a MomentNeeds that counts "moments-changed".
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "core/time.h"
#include "moments/moment_needs.h"
#include "moments/moment_store.h"
#include "settings/store.h"
#include "support/test_support.h"
#include "history/history.h"

namespace tovik::test {

class RecordingMomentNeeds : public moments::MomentNeeds {
public:
    void moments_changed() override { ++changed; }
    std::atomic<int> changed{0};
};

class MomentsTest : public DataDirTest {
protected:
    static constexpr const char* kNow = "2026-06-10T13:00:00Z";  // a Wednesday; 15:00 in Berlin

    static core::SystemTime at(const char* text) { return *core::parse_rfc3339(text); }

    void SetUp() override {
        DataDirTest::SetUp();
        moments::scan_running = false;
        core::set_time_zone_for_tests("Europe/Berlin");
        core::set_clock_for_tests([] { return at(kNow); });
    }

    // Moments on, the chat service at `url`, and this vocabulary.
    static void use_chat(const std::string& url, std::vector<std::string> vocabulary = {}) {
        settings::modify_config([&](settings::Config& c) {
            c.useLLM = true;
            c.findMoments = true;
            c.velmoURL = url;
            c.velmoAPIKey = "";
            c.vocabulary = vocabulary;
            return true;
        });
    }

    static history::Zib zib(std::string id, std::string date, std::string raw, std::string text = "",
                            std::string app = "Slack") {
        history::Zib z;
        z.id = std::move(id);
        z.date = std::move(date);
        z.app = std::move(app);
        z.bundleID = "app.exe";
        z.style = "Chat";
        z.raw = std::move(raw);
        z.text = text.empty() ? z.raw : std::move(text);
        z.mic = "Mic";
        z.tidiedBy = "Basic cleanup";
        return z;
    }

    std::string log() const {
        const auto path = data() / "tovik.log";
        return std::filesystem::exists(path) ? read(path) : std::string();
    }
};

}  // namespace tovik::test
