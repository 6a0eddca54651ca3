// Page commands on large stores, through the real command layer (handle_invoke) on a data folder of
// the bench's own: a settings change with 100,000 corrections (budget 150 ms), the whole history with
// 60,000 zibs (budget 300 ms), the to-do list with 60,000 to-dos and the status record with both. Each
// iteration is one call, timed from the call to its answer (the answer may come from another thread).
// The calling thread (the GTK thread in the program) is held for the "held_ms" counter's milliseconds.
// Beside each, its floor on the same folder: the store file's bytes read, and written back atomically
// (core::write_file, with its fsync) where the command writes.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include "app/app.h"
#include "app/wiring.h"
#include "app/commands.h"
#include "core/crypto.h"
#include "core/files.h"
#include "core/json.h"
#include "core/process_state.h"
#include "core/time.h"
#include "platform/fake/fakes.h"
#include "settings/config.h"
#include "settings/store.h"
#include "support/side_windows_fake.h"
#include "history/history.h"
#include "todos/todo_store.h"

namespace {

using namespace tovik;
using Clock = std::chrono::steady_clock;

class NoWindows : public app::Windows {
public:
    void emit(std::string_view, std::string_view, const core::OrderedJson&) override {}
    void show_main_window() override {}
    void show_tray_install(const std::optional<std::string>&) override {}
    std::optional<bool> main_window_visible() override { return std::nullopt; }
    void exit_program(int) override {}
};

// A fresh data folder with `corrections` corrections, `zibs` zibs and `todos` to-dos, and an App on it.
struct Folder {
    std::filesystem::path dir;
    app::AppHandle app;

    Folder(std::int64_t corrections, std::int64_t zibs, std::int64_t todos) {
        char name[] = "/tmp/tovik-commands-bench-XXXXXX";
        dir = ::mkdtemp(name);
        ::setenv("TOVIK_DATA_DIR", dir.c_str(), 1);
        static platform::fake::FakePlatform fakes;
        fakes.install();
        core::put_back_process_state(core::ProcessState::Stores);

        settings::Config config = settings::default_config();
        config.onboarded = true;
        for (std::int64_t i = 0; i < corrections; ++i)
            config.corrections["mistake " + std::to_string(i)] = "fix " + std::to_string(i);
        (void)settings::store_config(std::move(config));

        std::vector<history::Zib> history;
        history.reserve(static_cast<std::size_t>(zibs));
        for (std::int64_t i = 0; i < zibs; ++i) {
            history.push_back(history::new_zib("Notes", "notes", "so um the meeting is at three " + std::to_string(i),
                                               "The meeting is at three " + std::to_string(i) + ".", "Built-in mic",
                                               std::nullopt, 2.4));
        }
        (void)history::save_history(history);

        if (todos > 0) {
            auto lock = todos::lock_todos();
            auto& items = lock.stored().items;
            const auto now = core::now();
            for (std::int64_t i = 0; i < todos; ++i) {
                todos::Todo t;
                t.id = core::uuid_v4();
                t.zibId = core::uuid_v4();
                t.title = "Send the report " + std::to_string(i);
                t.said = "I'll send the report by Friday " + std::to_string(i);
                t.app = "Mail";
                t.bundleID = "mail";
                t.created = now;
                items.push_back(std::move(t));
            }
            (void)lock.save();
        }
        core::put_back_process_state(core::ProcessState::Stores);

        app = std::make_shared<app::App>();
        app->install_windows(std::make_shared<NoWindows>());
        auto side = std::make_shared<test::FakeSideWindows>();
        const auto later = [](std::chrono::milliseconds, std::function<void()>) {};
        app::install_side_surface(app, side, later);
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    // One call, waited for; the time the calling thread was held goes to `held`.
    app::InvokeReply call(const std::string& name, core::Json args, double& held) {
        auto promise = std::make_shared<std::promise<app::InvokeReply>>();
        auto answer = promise->get_future();
        const auto start = Clock::now();
        app::handle_invoke(app, app::InvokeCall{name, std::move(args), "main",
                                                [promise](app::InvokeReply r) { promise->set_value(std::move(r)); }});
        held += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        return answer.get();
    }
};

void run(benchmark::State& state, Folder& folder, const std::string& name, const std::function<core::Json(int)>& args) {
    double held = 0;
    int i = 0;
    for (auto _ : state) {
        auto reply = folder.call(name, args(i++), held);
        if (!reply.ok) state.SkipWithError(reply.json.c_str());
        benchmark::DoNotOptimize(reply.json.data());
    }
    state.counters["held_ms"] = benchmark::Counter(held / static_cast<double>(state.iterations()));
}

void BM_UpdateConfig(benchmark::State& state) {
    Folder folder(state.range(0), 0, 0);
    run(state, folder, "update_config", [](int i) {
        return core::Json{{"patch", {{"tone", i % 2 ? "casual" : "formal"}}}};
    });
}
BENCHMARK(BM_UpdateConfig)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SaveConfig(benchmark::State& state) {
    Folder folder(state.range(0), 0, 0);
    const core::Json config = core::json_from_slice(settings::write_config_compact(settings::current_config())).value();
    run(state, folder, "save_config", [&](int) { return core::Json{{"config", config}}; });
}
BENCHMARK(BM_SaveConfig)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor of a settings change: config.json read and written back as it is.
void BM_UpdateConfigFloor(benchmark::State& state) {
    Folder folder(state.range(0), 0, 0);
    const auto path = folder.dir / "config.json";
    for (auto _ : state) {
        auto file = core::read_store_file(path, std::size_t(1) << 30);
        if (!core::write_file(path, file.bytes)) state.SkipWithError("couldn't write");
    }
}
BENCHMARK(BM_UpdateConfigFloor)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor of the whole history: history.jsonl read.
void BM_HistoryAllFloor(benchmark::State& state) {
    Folder folder(0, state.range(0), 0);
    const auto path = folder.dir / "history.jsonl";
    for (auto _ : state) benchmark::DoNotOptimize(core::read_store_file(path, std::size_t(1) << 30).bytes.data());
}
BENCHMARK(BM_HistoryAllFloor)->Arg(60000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HistoryAll(benchmark::State& state) {
    Folder folder(0, state.range(0), 0);
    run(state, folder, "history_all", [](int) { return core::Json::object(); });
}
BENCHMARK(BM_HistoryAll)->Arg(60000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TodosList(benchmark::State& state) {
    Folder folder(0, 0, state.range(0));
    run(state, folder, "todos_list", [](int) { return core::Json::object(); });
}
BENCHMARK(BM_TodosList)->Arg(60000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Status(benchmark::State& state) {
    Folder folder(state.range(0), state.range(1), 0);
    run(state, folder, "status", [](int) { return core::Json::object(); });
}
BENCHMARK(BM_Status)->Args({100000, 60000})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
