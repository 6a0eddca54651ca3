// The part of a recording needs double that is the main window (keeping the events sent to it) and keeps
// the addresses handed to the browser. Thread-safe. `Needs` declares main_window and open_in_browser.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/main_window.h"

namespace tovik::test {

template <typename Needs>
class RecordingBrowserNeeds : public Needs, public core::MainWindow {
public:
    struct Event {
        std::string name;
        core::Json payload;
        std::string text;  // the payload as sent, compact, its keys in their order
    };
    // Runs for every opened address, on the opening thread; its error fails the opening.
    std::function<std::expected<void, std::string>(const std::string& url)> on_open = [](const std::string&) {
        return std::expected<void, std::string>();
    };

    core::MainWindow& main_window() override { return *this; }
    void show_main_window() override {}
    std::optional<bool> main_window_visible() override { return std::nullopt; }
    void exit_program(int) override {}
    void emit_to_main(std::string_view event, const core::OrderedJson& payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(event), payload, core::json_compact(payload)});
        changed_.notify_all();
    }
    std::expected<void, std::string> open_in_browser(std::string_view url) override {
        {
            std::lock_guard lock(mutex_);
            opened_.emplace_back(url);
        }
        return on_open(std::string(url));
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
    // Waits up to 10 s for at least n events.
    bool wait_for_events(std::size_t n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return events_.size() >= n; });
    }

protected:
    mutable std::mutex mutex_;

private:
    std::condition_variable changed_;
    std::vector<Event> events_;
    std::vector<std::string> opened_;
};

}  // namespace tovik::test
