// What every shell's state holds whatever the system (shell_state_gtk.h, windows/shell_state.h derive
// from it): the context and the application, the main thread and its queue, the page listeners, the
// exit, the wait for the main window's first paint and the labels of the windows made. Internal to the
// shell.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/app.h"
#include "core/json.h"
#include "surface/side_window.h"
#include "shell/app_context.h"
#include "shell/bridge.h"
#include "shell/main_queue.h"

namespace tovik::shell {

struct ShellStateBase {
    AppContext context;
    app::AppHandle app;
    MainQueue queue;
    std::thread::id main_thread = std::this_thread::get_id();
    EventRegistry events;  // main thread only
    std::function<void()> on_exit;
    std::atomic<bool> exiting{false};
    // The main window's page reported its first paint (logged once); main thread only.
    bool main_painted = false;
    // What waits for the main window's first paint (Shell::after_main_painted); main thread only.
    bool main_settled = false;
    std::vector<std::function<void()>> after_main_painted;
    int exit_code = 0;
    // The labels of the windows made so far, readable from any thread.
    std::mutex labels_mutex;
    std::set<std::string, std::less<>> labels;
    std::shared_ptr<surface::SideWindows> side_windows;

    // Runs what waited for the first paint, once: at the paint, or at the time limit without one.
    void settle_main() {
        if (main_settled) return;
        main_settled = true;
        for (auto& job : std::exchange(after_main_painted, {})) job();
    }

    bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }

    // Runs the job now on the main thread, or posts it there from any other. Any thread.
    void run_on_main(std::function<void()> job) {
        if (on_main_thread()) {
            job();
        } else {
            queue.post(std::move(job));
        }
    }

    // Runs a read on the main thread and waits for it at most 500 ms (none when it doesn't answer).
    // Any thread.
    template <typename T>
    std::optional<T> ask(std::function<T()> read) {
        if (on_main_thread()) return read();
        auto promise = std::make_shared<std::promise<T>>();
        auto answer = promise->get_future();
        queue.post([promise, read = std::move(read)] { promise->set_value(read()); });
        if (answer.wait_for(std::chrono::milliseconds(500)) != std::future_status::ready) return std::nullopt;
        return answer.get();
    }
};

// Shell::emit on every system: sends the event to the page of the window `window`, on the main thread,
// through the system's own deliver_event(State&, label, event, payload); a name the page bridge refuses
// is dropped. Any thread.
template <typename State>
void emit_to_window(State& state, std::string_view window, std::string_view event, const core::OrderedJson& payload) {
    if (!valid_event_name(event)) return;
    State* target = &state;
    target->run_on_main([target, label = std::string(window), name = std::string(event), payload] {
        deliver_event(*target, label, name, payload);
    });
}

}  // namespace tovik::shell
