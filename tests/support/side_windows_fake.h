// A scripted SideWindows for the indicator and notice tests: records every window operation; and their
// pages, recording every event.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "surface/side_window.h"

namespace tovik::test {

class FakeSideWindows : public surface::SideWindows {
public:
    bool windows_exist = true;
    std::optional<std::pair<double, double>> pointer = std::pair<double, double>{0, 0};
    std::optional<surface::Monitor> at;       // what monitor_at answers
    std::optional<surface::Monitor> primary;  // what primary_monitor answers
    std::vector<std::string> calls;

    bool exists(std::string_view) override { return windows_exist; }
    std::expected<std::pair<double, double>, std::string> cursor_position() override {
        if (!pointer) return std::unexpected(std::string("no pointer"));
        return *pointer;
    }
    std::optional<surface::Monitor> monitor_at(double, double) override { return at; }
    std::optional<surface::Monitor> primary_monitor() override { return primary; }
    void move(std::string_view label, std::int32_t x, std::int32_t y) override {
        calls.push_back("move " + std::string(label) + " " + std::to_string(x) + "," + std::to_string(y));
    }
    void resize(std::string_view label, std::uint32_t w, std::uint32_t h) override {
        calls.push_back("resize " + std::string(label) + " " + std::to_string(w) + "x" + std::to_string(h));
    }
    void show(std::string_view label) override { calls.push_back("show " + std::string(label)); }
    void hide(std::string_view label) override { calls.push_back("hide " + std::string(label)); }
    void set_ignore_mouse(std::string_view label, bool ignore) override {
        calls.push_back("ignore " + std::string(label) + (ignore ? " yes" : " no"));
    }
};

// Events to the side windows' pages, each kept as "{window} {event} {payload}" (the payload's keys sorted).
class RecordingPages : public surface::WindowPages {
public:
    std::vector<std::string> events;
    void emit(std::string_view window, std::string_view event, const core::OrderedJson& payload) override {
        events.push_back(std::string(window) + " " + std::string(event) + " " + core::Json(payload).dump());
    }
};

// Keeps delayed jobs; the test runs them when it wants.
struct HeldJobs {
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> jobs;
    surface::RunLater run_later() {
        return [this](std::chrono::milliseconds delay, std::function<void()> job) {
            jobs.emplace_back(delay, std::move(job));
        };
    }
    void run_all() {
        auto taken = std::move(jobs);
        jobs.clear();
        for (auto& job : taken) job.second();
    }
};

// Side windows of a program with no screen: nothing exists, nothing is measured, every operation is
// dropped. Thread-safe.
class NoScreenSideWindows : public surface::SideWindows {
public:
    bool exists(std::string_view) override { return false; }
    std::expected<std::pair<double, double>, std::string> cursor_position() override {
        return std::unexpected(std::string("no screen"));
    }
    std::optional<surface::Monitor> monitor_at(double, double) override { return std::nullopt; }
    std::optional<surface::Monitor> primary_monitor() override { return std::nullopt; }
    void move(std::string_view, std::int32_t, std::int32_t) override {}
    void resize(std::string_view, std::uint32_t, std::uint32_t) override {}
    void show(std::string_view) override {}
    void hide(std::string_view) override {}
    void set_ignore_mouse(std::string_view, bool) override {}
};

}  // namespace tovik::test
