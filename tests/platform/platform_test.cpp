#include "platform/platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/fake/fakes.h"
#include "support/test_support.h"

namespace tovik::platform {
namespace {

// Fakes whose folders and launcher both carry the number `n`.
Platform numbered(int n) {
    fake::FakePlatform fakes;
    fakes.folders->app_data_path = std::to_string(n);
    fakes.launcher->fail_with = std::to_string(n);
    return fakes.platform();
}

int number_of(const Platform& platform) { return std::stoi(platform.folders->app_data()->string()); }

// A platform installed while another thread reads the installed one: the reader sees each one whole and
// in the order installed, and a reference it was given stays good and unchanged.
TEST(Platform, InstallWhileAnotherThreadReads) {
    install(numbered(0));
    const Platform& first = current();
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::atomic<int> mixed{0};
    std::atomic<int> backwards{0};
    std::thread reader([&] {
        int last = 0;
        while (!done.load()) {
            const Platform& platform = current();
            const std::shared_ptr<Launcher> launcher = platform.launcher;
            const int n = number_of(platform);
            if (static_cast<fake::FakeLauncher&>(*launcher).fail_with != std::to_string(n)) ++mixed;
            if (n < last) ++backwards;
            last = n;
            ++reads;
        }
    });
    while (reads.load() == 0) std::this_thread::yield();
    constexpr int kInstalls = 3000;
    for (int n = 1; n <= kInstalls; ++n) install(numbered(n));
    done = true;
    reader.join();
    EXPECT_EQ(mixed.load(), 0);
    EXPECT_EQ(backwards.load(), 0);
    EXPECT_EQ(number_of(first), 0);
    EXPECT_EQ(number_of(current()), kInstalls);
    // The reset lets the replaced platforms go and keeps the installed one.
    test::reset_process();
    EXPECT_EQ(number_of(current()), kInstalls);
}

}  // namespace
}  // namespace tovik::platform
