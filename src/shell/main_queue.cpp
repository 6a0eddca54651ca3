/*
 * Jobs wait under a mutex, and one wake-up serves every job posted until drain finds the queue
 * empty.
 */
#include "shell/main_queue.h"

#include <utility>

namespace tovik::shell {

void MainQueue::set_waker(std::function<void()> waker) {
    std::lock_guard lock(mutex_);
    waker_ = std::move(waker);
}

void MainQueue::post(std::function<void()> job) {
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        if (!woken_ && waker_) {
            woken_ = true;
            wake = waker_;
        }
    }
    if (wake) wake();
}

void MainQueue::drain() {
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(mutex_);
            if (jobs_.empty()) {
                // Cleared under the same lock as the empty check, so a job posted just afterwards
                // wakes the loop again.
                woken_ = false;
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Run unlocked, so a job may itself post.
        job();
    }
}

}  // namespace tovik::shell
