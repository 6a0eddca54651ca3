// The worker pool for blocking work, the one start of detached threads, repeating threads, and how the
// process ends while threads still run.
//
// The thread story: blocking work that answers later runs on the worker pool (run_on_worker); other work
// nobody waits for runs on a detached thread started with start_detached; a loop that repeats on a timer
// is a RepeatingThread, stopped by its owner; an owner that serves requests (the "mic" thread, the
// "local-model" thread) keeps its std::thread and joins it. Worker threads and detached threads can still
// run when the process ends, so no program of this project returns from main or calls exit() once any
// of them may run: each ends through end_process, and no static is torn down under a running thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tovik::core {

// Runs the job on the process-wide worker pool (created on first use, a few threads named "worker").
// Jobs must not throw; an exception that escapes one is caught and logged. The pool is never torn down:
// its threads wait on it until the process ends (see end_process).
void run_on_worker(std::function<void()> job);

// Runs the job on the process-wide "tasks" thread (created on first use), after every job handed to it
// before has ended: jobs given here run one at a time, in the order given. For work that must not hold
// up the calling thread yet keeps its order with the other jobs given here (the page commands that
// read or change the stores). Jobs must not throw; an exception that escapes one is caught and logged.
void run_in_order(std::function<void()> job);

// Starts a thread whose name (pthread_setname_np, at most 15 bytes) is `name`, for an owner that joins
// it. Throws std::system_error when the system can't make one.
std::thread start_named_thread(std::string name, std::function<void()> body);

// Starts `body` on a detached thread named `name` (at most 15 bytes): work nobody joins. An exception
// that escapes body is logged as "{name}: thread failed ({what})". When the system can't make a thread,
// logs "{name}: couldn't start a thread ({reason})", drops body and answers the reason (callers for which
// the thread is vital end the program with their own text). Any thread.
// The caller's header says how its thread ends: after bounded work, or with the process. Either way it
// may run while the process ends, which is safe because the process ends through end_process; what the
// body holds it holds through its own captures (handles, shared state), never through a local.
std::expected<void, std::string> start_detached(std::string name, std::function<void()> body);

// Ends the process with `code`: flushes standard output and error, then leaves through _Exit, so no
// static destructor and no atexit handler runs under a thread that still runs (workers, detached
// threads, loops that live as long as the process). Every program of this project ends here once any
// of its threads may run; stores are written whole when they change, so nothing is left to save.
// Before it leaves, the job set by set_before_process_end runs once, on the ending thread (a second
// caller meanwhile ends without it).
[[noreturn]] void end_process(int code);

// The one job end_process runs before the process ends (the platform's: hand over what the clipboard
// still owes); it must be bounded in time. Replaces the job set before; an empty one clears it. Any thread.
void set_before_process_end(std::function<void()> job);

// While set, start_named_thread and start_detached (and so every RepeatingThread) fail as when the system can't make a
// thread: std::system_error "Resource temporarily unavailable". Tests only.
void fail_thread_starts_for_tests(bool fail);

// A named thread that runs `pass` once `first` has gone by and then again each time `period` has gone by
// after a pass ended, until stop() or destruction; both wake the waiting thread at once and wait for a
// running pass to end (a pass that sleeps delays them by its sleep). Waits on a steady clock. Its owner
// says when it stops; one that lives for the process is never stopped and ends with it (end_process).
// Throws std::system_error when the thread can't be started.
//
// A loop that has work only at times (following the pointer while a notice shows) gives a pass that
// answers whether it has more to do: after a pass that answers false the thread rests, with no timer,
// until wake(); a wake() during a pass keeps the next one due after `period`.
class RepeatingThread {
public:
    RepeatingThread(std::string name, std::chrono::milliseconds first, std::chrono::milliseconds period,
                    std::function<void()> pass);
    RepeatingThread(std::string name, std::chrono::milliseconds first, std::chrono::milliseconds period,
                    std::function<bool()> pass);
    ~RepeatingThread();
    RepeatingThread(const RepeatingThread&) = delete;
    RepeatingThread& operator=(const RepeatingThread&) = delete;

    void stop();
    // Ends a rest: the next pass runs once `period` has gone by. Never waits. Any thread.
    void wake();

private:
    void loop();

    std::chrono::milliseconds first_;
    std::chrono::milliseconds period_;
    std::function<bool()> pass_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool woken_ = false;
    std::thread thread_;
};

// Keeps `thread` for the life of the process: it is never stopped nor destroyed and ends with the
// process (end_process). For loops that run as long as the program does. Any thread.
void keep_for_process(std::unique_ptr<RepeatingThread> thread);

}  // namespace tovik::core
