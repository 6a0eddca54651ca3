/*
 * Keeps one steady-clock stamp per RoadMark in an array of atomics, which threads write through
 * road_mark and road_marks_text turns into text. Stamping the key-up begins a new round by zeroing
 * the other marks, and the text gives each mark's distance from that stamp.
 */
#include "core/road.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "core/process_state.h"

namespace tovik::core {

namespace {

// In RoadMark's order, since a mark's index picks its name.
constexpr std::array<std::string_view, kRoadMarks> kNames{"key-up", "capture stopped", "pipeline start", "decoded",
                                                          "tidied", "clipboard set",   "paste sent",     "target read"};

// Steady-clock nanoseconds of each mark; 0 for none since the last key-up.
std::array<std::atomic<std::int64_t>, kRoadMarks> g_marks{};

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A program that starts again has marked nothing.
[[maybe_unused]] const bool kNoMarks = core::register_process_state(core::ProcessState::Stores, [] {
    for (auto& mark : g_marks) mark.store(0);
});

}  // namespace

void road_mark(RoadMark mark) {
    const auto index = static_cast<std::size_t>(mark);
    if (mark == RoadMark::KeyUp)
        for (std::size_t i = 1; i < g_marks.size(); ++i) g_marks[i].store(0, std::memory_order_relaxed);
    // The release store pairs with the acquire load in road_marks_text: a reader that sees a new
    // key-up also sees the zeroing done before it.
    g_marks[index].store(now_ns(), std::memory_order_release);
}

std::string road_marks_text() {
    const std::int64_t key_up = g_marks[0].load(std::memory_order_acquire);
    if (key_up == 0) return {};
    std::string out;
    for (std::size_t i = 0; i < g_marks.size(); ++i) {
        const std::int64_t at = g_marks[i].load(std::memory_order_acquire);
        if (at == 0) continue;
        char ms[32];
        // Nanoseconds become milliseconds: a mark 1234567 ns after the key-up prints as 1.2.
        std::snprintf(ms, sizeof ms, "%.1f", static_cast<double>(at - key_up) / 1e6);
        if (!out.empty()) out += ", ";
        out += kNames[i];
        out += ' ';
        out += ms;
    }
    return out;
}

}  // namespace tovik::core
