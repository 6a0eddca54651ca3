/*
 * Checks that posted jobs run in order when the queue is drained, and that the waker is called
 * once per pending drain.
 */
#include "shell/main_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace tovik::shell {
namespace {

TEST(MainQueue, JobsRunInOrderAndOneWakeArrangesOneDrain) {
    MainQueue queue;
    int wakes = 0;
    queue.set_waker([&] { ++wakes; });
    std::vector<std::string> ran;
    queue.post([&] { ran.push_back("a"); });
    queue.post([&] {
        ran.push_back("b");
        queue.post([&] { ran.push_back("d"); });  // posted while draining: runs in the same drain
    });
    queue.post([&] { ran.push_back("c"); });
    // Three posts share one wake; only a post after the drain, like "e" below, needs another.
    EXPECT_EQ(wakes, 1);
    queue.drain();
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c", "d"}));
    queue.post([&] { ran.push_back("e"); });
    EXPECT_EQ(wakes, 2);
    queue.drain();
    EXPECT_EQ(ran.back(), "e");
}

TEST(MainQueue, JobsOfOneThreadKeepTheirOrder) {
    MainQueue queue;
    queue.set_waker([] {});
    std::vector<int> ran;
    std::thread poster([&] {
        for (int i = 0; i < 1000; ++i) queue.post([&ran, i] { ran.push_back(i); });
    });
    // Joining first means the vector is touched by one thread only, since jobs run inside drain
    // and not in post.
    poster.join();
    queue.drain();
    ASSERT_EQ(ran.size(), 1000u);
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(ran[static_cast<std::size_t>(i)], i);
}

}  // namespace
}  // namespace tovik::shell
