// The focus read at key-down, timed: with the focused text field of another program (already up and
// focused), presses a letter key 50 times through XTest, each time waits 40 ms as a user does before
// holding the talk key, then times the engine's focus inspection. Prints each read and the median and
// 95th percentile in milliseconds. Not a test; run by the key-up → text benchmark script.
// usage (under a display with the accessibility bus): focus_read_bench [PRESSES]
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "output/focus_inspection.h"

int main(int argc, char** argv) {
    using namespace tovik;
    using Clock = std::chrono::steady_clock;
    const int presses = argc > 1 ? std::atoi(argv[1]) : 50;
    platform::install(platform::make_linux_platform());
    platform::current().focus->watch();
    // Until the followed focus names the field (the events of a window focused before we listened
    // are not sent again: the first read asks once).
    for (int i = 0; i < 100 && output::inspect_focus().editability != output::FocusEditability::Editable; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<double> reads;
    const std::array<platform::KeyEvent, 2> letter{{{0x41, false}, {0x41, true}}};
    int editable = 0;
    for (int i = 0; i < presses; ++i) {
        (void)platform::current().input->send_keys(letter);
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        const auto from = Clock::now();
        const output::Focus focus = output::inspect_focus();
        reads.push_back(std::chrono::duration<double, std::milli>(Clock::now() - from).count());
        if (focus.editability == output::FocusEditability::Editable && focus.caret) ++editable;
    }
    std::sort(reads.begin(), reads.end());
    auto at = [&](double q) { return reads[std::min(reads.size() - 1, static_cast<std::size_t>(q * reads.size()))]; };
    std::printf("focus reads: %zu, Editable with a caret: %d\n", reads.size(), editable);
    std::printf("key-down focus read: median %.3f ms, p95 %.3f ms, max %.3f ms\n", at(0.5), at(0.95), reads.back());
    return 0;
}
