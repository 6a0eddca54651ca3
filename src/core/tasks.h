// The worker pool for blocking work and named threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tovik::core {

// Runs the job on the process-wide worker pool (created on first use, a few threads named "worker").
// Jobs must not throw; an exception that escapes one is caught and logged.
void run_on_worker(std::function<void()> job);

// Runs the job on the process-wide "tasks" thread (created on first use), after every job handed to it
// before has ended: jobs given here run one at a time, in the order given. For work that must not hold
// up the calling thread yet keeps its order with the other jobs given here (the page commands that
// read or change the stores). Jobs must not throw; an exception that escapes one is caught and logged.
void run_in_order(std::function<void()> job);

// Starts a thread whose name (pthread_setname_np, at most 15 bytes) is `name`. Throws std::system_error
// when the system can't make one.
std::thread start_named_thread(std::string name, std::function<void()> body);

// While set, start_named_thread (and so every RepeatingThread) fails as when the system can't make a
// thread: std::system_error "Resource temporarily unavailable". Tests only.
void fail_thread_starts_for_tests(bool fail);

// A named thread that runs `pass` once `first` has gone by and then again each time `period` has gone by
// after a pass ended, until stop() or destruction; both wake the waiting thread at once and wait for a
// running pass to end. Waits on a steady clock.
class RepeatingThread {
public:
    RepeatingThread(std::string name, std::chrono::milliseconds first, std::chrono::milliseconds period,
                    std::function<void()> pass);
    ~RepeatingThread();
    RepeatingThread(const RepeatingThread&) = delete;
    RepeatingThread& operator=(const RepeatingThread&) = delete;

    void stop();

private:
    void loop();

    std::chrono::milliseconds first_;
    std::chrono::milliseconds period_;
    std::function<void()> pass_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace tovik::core
