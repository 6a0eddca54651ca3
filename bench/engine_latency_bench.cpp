// Talk-key latency on the real desktop: XTEST key-down of Right Alt → keyboard thread → start_capture →
// first captured sample (the level turns nonzero), and key-up → end of stop_capture. Needs an X display
// and a sound server whose default input hears a steady tone; run it with bench/run_engine_bench.sh.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "dictation/audio.h"
#include "core/channel.h"
#include "dictation/key_settings.h"
#include "dictation/keyboard.h"
#include "platform/linux/audio_pulse.h"
#include "platform/linux/keyboard_x11.h"
#include "platform/platform.h"

namespace {

using namespace tovik;
using Clock = std::chrono::steady_clock;

struct Desk {
    std::shared_ptr<platform::linux_desktop::X11Keyboard> keyboard =
        std::make_shared<platform::linux_desktop::X11Keyboard>();
    core::Sender<platform::KeyTransition> keys_tx;
    core::Receiver<platform::KeyTransition> keys_rx;
    std::thread thread;
    Display* display = nullptr;
    KeyCode talk = 0;

    Desk() {
        // The log goes to a data folder of the bench's own, never into the folder it runs in.
        if (!std::getenv("TOVIK_DATA_DIR")) {
            char folder[] = "/tmp/tovik-bench-XXXXXX";
            if (::mkdtemp(folder)) ::setenv("TOVIK_DATA_DIR", folder, 1);
        }
        platform::Platform p;
        p.audio = std::make_shared<platform::linux_desktop::PulseAudio>();
        platform::install(p);
        auto [tx, rx] = core::make_channel<platform::KeyTransition>();
        keys_tx = tx;
        keys_rx = std::move(rx);
        thread = std::thread([this, tx] {
            keyboard->run(
                [tx](const platform::KeyTransition& t) {
                    if (t.vk == platform::kKeyRightAlt) tx.send(t);
                    return false;
                },
                [] { return std::vector<std::uint32_t>{}; });
        });
        display = XOpenDisplay(nullptr);
        talk = XKeysymToKeycode(display, XStringToKeysym("Alt_R"));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ~Desk() {
        keyboard->stop();
        thread.join();
        XCloseDisplay(display);
    }
    void press(bool down) {
        XTestFakeKeyEvent(display, talk, down ? True : False, 0);
        XFlush(display);
    }
    void wait_key() {
        platform::KeyTransition t;
        keys_rx.recv_until(Clock::now() + std::chrono::seconds(2), t);
    }
};

// One desktop and one mic thread for the whole run, as the engine keeps them (the sound server
// connection is made once).
Desk& desk_once() {
    static Desk desk;
    return desk;
}
dictation::MicThread& mic_once() {
    static dictation::MicThread mic = dictation::start_mic_thread();
    return mic;
}

void BM_KeyDownToFirstSample(benchmark::State& state) {
    Desk& desk = desk_once();
    dictation::MicThread& mic = mic_once();
    for (auto _ : state) {
        auto t0 = Clock::now();
        desk.press(true);
        desk.wait_key();
        auto started = mic.start_capture("");
        if (!started) {
            state.SkipWithError(started.error().text.c_str());
            break;
        }
        while (mic.level() == 0.0f && Clock::now() - t0 < std::chrono::seconds(2)) std::this_thread::yield();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        desk.press(false);
        desk.wait_key();
        mic.stop_capture();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
BENCHMARK(BM_KeyDownToFirstSample)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(40)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

void BM_KeyUpToStopped(benchmark::State& state) {
    Desk& desk = desk_once();
    dictation::MicThread& mic = mic_once();
    for (auto _ : state) {
        desk.press(true);
        desk.wait_key();
        if (!mic.start_capture("")) {
            state.SkipWithError("no capture");
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        auto t0 = Clock::now();
        desk.press(false);
        desk.wait_key();
        auto result = mic.stop_capture();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        benchmark::DoNotOptimize(result.samples.data());
    }
}
BENCHMARK(BM_KeyUpToStopped)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(40)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace
