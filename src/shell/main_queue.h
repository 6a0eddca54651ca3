// The queue through which other threads hand work to the main thread, drained by the main loop.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace tovik::shell {

// Jobs run on the draining thread in the order they were posted. Thread-safe.
class MainQueue {
public:
    // Called (from the posting thread) when the queue goes from empty to not empty; it must arrange
    // for drain() to run on the main thread. Set once, before the first post.
    void set_waker(std::function<void()> waker);

    // Adds a job. Any thread.
    void post(std::function<void()> job);

    // Runs every job posted so far, and those that they post, until the queue is empty. Main thread.
    void drain();

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> jobs_;
    std::function<void()> waker_;
    bool woken_ = false;  // a drain is already arranged
};

}  // namespace tovik::shell
