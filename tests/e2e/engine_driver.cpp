// Test driver: the real keyboard, microphone, engine and synthetic input (the marker key), with a
// pipeline that prints what it is handed.
// Prints "ready" once the keyboard listens, then one line per engine hand-over point it sees:
//   capture samples=N rate=R seconds=S peak=P lost=0|1 mic=NAME
//   chip STATE [TEXT]
//   xkey down|up KEYCODE     (every key the X server delivers, from an XInput2 raw listener)
// Runs until standard input closes. Data folder: TOVIK_DATA_DIR.
#include <array>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <array>

#include "core/tasks.h"
#include "dictation/engine.h"
#include "dictation/keyboard.h"
#include "dictation/speech_model.h"
#include "output/focus_inspection.h"
#include "platform/platform.h"
#include "settings/store.h"

// After the program's headers: Xlib defines macros (None, Status) that clash with their names.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace {

std::mutex g_out;

void say(const std::string& line) {
    std::lock_guard lock(g_out);
    std::cout << line << std::endl;
}

// Prints the raw key events of every keyboard, in the order the server delivers them.
void print_raw_keys() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return;
    int opcode = 0, event = 0, error = 0;
    if (!XQueryExtension(d, "XInputExtension", &opcode, &event, &error)) return;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(d, DefaultRootWindow(d), &mask, 1);
    XFlush(d);
    for (;;) {
        XEvent ev;
        XNextEvent(d, &ev);
        if (ev.xcookie.type != GenericEvent || ev.xcookie.extension != opcode || !XGetEventData(d, &ev.xcookie))
            continue;
        auto* raw = static_cast<XIRawEvent*>(ev.xcookie.data);
        say(std::string("xkey ") + (ev.xcookie.evtype == XI_RawKeyPress ? "down " : "up ") +
            std::to_string(raw->detail));
        XFreeEventData(d, &ev.xcookie);
    }
}

// The engine's needs and surface on the real desktop, printing the indicator's states and the captures.
class DriverNeeds final : public tovik::dictation::EngineNeeds,
                          public tovik::surface::Indicator,
                          public tovik::surface::NoticeSlot {
public:
    void emit(std::string_view, std::string_view, const tovik::core::Json&) override {}
    void show_main_window() override {}
    void place_chip(const std::optional<tovik::output::CaretPoint>&, tovik::surface::ChipState state,
                    const std::optional<std::string>& text) override {
        say("chip " + std::string(tovik::surface::chip_state_name(state)) + (text ? " " + *text : ""));
    }
    void set_chip_state(tovik::surface::ChipState state, const std::optional<std::string>& text) override {
        say("chip " + std::string(tovik::surface::chip_state_name(state)) + (text ? " " + *text : ""));
    }
    void hide_chip() override {}
    void chip_level(float) override {}
    void show_notice(tovik::surface::NoticeRequest, const std::optional<tovik::output::CaretPoint>&) override {}
    void zib_starting() override {}
    void hide_notice() override {}
    void notice_key(std::uint32_t) override {}
    void warm_tidy_up(const tovik::output::ForegroundApp&) override {}
    void zib_phase_changed(tovik::dictation::ZibPhase) override {}
    void zib_kept(const tovik::history::Zib&) override {}
};

// Stands for the end-of-zib pipeline: prints the capture it is handed.
void print_capture(tovik::dictation::CaptureResult c, tovik::output::ForegroundApp, tovik::output::Focus) {
    char line[256];
    double seconds = c.rate ? static_cast<double>(c.samples.size()) / c.rate : 0.0;
    std::snprintf(line, sizeof line,
                  "capture samples=%zu rate=%u seconds=%.3f peak=%.5f lost=%d mic=", c.samples.size(), c.rate, seconds,
                  c.peak, c.lost ? 1 : 0);
    say(line + c.mic);
}

}  // namespace

int main() {
    using namespace tovik;
    platform::install(platform::make_linux_platform());
    dictation::set_speech_model_status({dictation::SpeechModelStatus::Kind::Ready});
    (void)settings::current_config();  // loaded at start-up, as the program does, not at the first key-down

    auto app = std::make_shared<DriverNeeds>();

    tovik::core::start_detached("raw-keys", print_raw_keys);

    auto [sender, receiver] = core::make_channel<dictation::KeyEvent>();
    dictation::keep_engine_sender(sender);
    dictation::spawn_keyboard_thread(sender);
    dictation::spawn_engine_thread(app, surface::Surface{app, app}, std::move(receiver), print_capture);
    sender = dictation::KeyEventSender();
    // The keyboard thread selects its events right after it starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    say("ready");

    std::string line;
    while (std::getline(std::cin, line)) {
    }
    // The keyboard, engine and raw-key threads still run: end without tearing statics down under them.
    core::end_process(0);
}
