/*
 * Runs work on threads in three ways: queued jobs on a WorkerPool, single threads from
 * start_named_thread, and RepeatingThread loops built on the latter. Jobs and thread bodies go
 * through run_guarded, which turns an escaping exception into a log line. The pools and the kept
 * loops are leaked on purpose, so end_process can leave while their threads still run.
 */
#include "core/tasks.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <system_error>

#include "core/log.h"
#include "core/process_state.h"

namespace tovik::core {

namespace {

// Names the calling thread; Linux allows 15 bytes. A cut never splits a UTF-8 character.
void set_thread_name(const std::string& name) {
    std::size_t length = std::min<std::size_t>(name.size(), 15);
    // name[length] is the first byte cut away. While it is a continuation byte the cut moves back,
    // so a two-byte character at bytes 14 and 15 goes whole and 14 bytes stay.
    if (length < name.size()) {
        while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) --length;
    }
    ::pthread_setname_np(::pthread_self(), name.substr(0, length).c_str());
}

// Runs body and logs an exception that escapes it as "{what}: failed ({reason})".
void run_guarded(const std::function<void()>& body, std::string_view what) {
    // An exception that leaves a thread's function ends the whole program through std::terminate,
    // so nothing may pass this point.
    try {
        body();
    } catch (const std::exception& e) {
        log_line(std::string(what) + " failed (" + log_safe(e.what()) + ")");
    } catch (...) {
        log_line(std::string(what) + " failed (unknown error)");
    }
}

// The process-wide pool. It is never destroyed: its threads are detached and wait on it until the process
// ends, so exit neither joins them nor pulls the queue from under them.
class WorkerPool {
public:
    WorkerPool(unsigned count, std::string name) : name_(std::move(name)) {
        // The members are already built when this body runs, so a thread may use the queue at
        // once.
        for (unsigned i = 0; i < count; ++i) std::thread([this] { loop(); }).detach();
    }

    void push(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        ready_.notify_one();
    }

private:
    void loop() {
        set_thread_name(name_);
        for (;;) {
            // Declared inside the loop, so a finished job's captures are released before the next
            // wait.
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return !jobs_.empty(); });
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            // Run without the lock, so other threads can push and take jobs meanwhile. An empty
            // job is dropped silently.
            if (job) run_guarded(job, name_ + ": job");
        }
    }

    const std::string name_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
};

// hardware_concurrency() may answer 0 when the count is unknown; the pool has at least two threads
// even then.
WorkerPool& pool() {
    // Deliberately leaked, see WorkerPool.
    static WorkerPool* instance = new WorkerPool(std::max(2u, std::thread::hardware_concurrency()), "worker");
    return *instance;
}

// One thread: its jobs run one at a time in the order they came.
WorkerPool& ordered() {
    static WorkerPool* instance = new WorkerPool(1, "tasks");  // deliberately leaked, see WorkerPool
    return *instance;
}

}  // namespace

void run_on_worker(std::function<void()> job) { pool().push(std::move(job)); }

void run_in_order(std::function<void()> job) { ordered().push(std::move(job)); }

namespace {
std::atomic<bool> g_fail_thread_starts{false};
}  // namespace

void fail_thread_starts_for_tests(bool fail) { g_fail_thread_starts.store(fail); }

std::thread start_named_thread(std::string name, std::function<void()> body) {
    if (g_fail_thread_starts.load()) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    return std::thread([name = std::move(name), body = std::move(body)] {
        set_thread_name(name);
        run_guarded(body, name + ": thread");
    });
}

std::expected<void, std::string> start_detached(std::string name, std::function<void()> body) {
    try {
        // name is copied, not moved, because the catch below still needs it.
        start_named_thread(name, std::move(body)).detach();
        return {};
    } catch (const std::system_error& e) {
        log_line(name + ": couldn't start a thread (" + e.what() + ")");
        return std::unexpected(std::string(e.what()));
    }
}

namespace {

std::mutex g_before_end_lock;
std::function<void()> g_before_end;
std::atomic<bool> g_ending{false};

[[maybe_unused]] const bool kBeforeEndRegistered =
    core::register_process_state(core::ProcessState::SetUps, [] { set_before_process_end({}); });

}  // namespace

void set_before_process_end(std::function<void()> job) {
    std::lock_guard lock(g_before_end_lock);
    g_before_end = std::move(job);
}

void end_process(int code) {
    // exchange lets only the first caller run the job; a later one goes straight to the exit.
    if (!g_ending.exchange(true)) {
        std::function<void()> job;
        {
            std::lock_guard lock(g_before_end_lock);
            // Copied so that the job runs without the lock and may itself call
            // set_before_process_end.
            job = g_before_end;
        }
        if (job) run_guarded(job, "before the end");
    }
    // _Exit need not flush C streams, so buffered output could be lost without this.
    std::fflush(nullptr);
    std::_Exit(code);
}

RepeatingThread::RepeatingThread(std::string name, std::chrono::milliseconds first, std::chrono::milliseconds period,
                                 std::function<void()> pass)
    : RepeatingThread(std::move(name), first, period, std::function<bool()>([pass = std::move(pass)] {
                          // A pass without an answer counts as having more to do, so this thread
                          // never rests.
                          pass();
                          return true;
                      })) {}

RepeatingThread::RepeatingThread(std::string name, std::chrono::milliseconds first, std::chrono::milliseconds period,
                                 std::function<bool()> pass)
    : first_(first), period_(period), pass_(std::move(pass)) {
    thread_ = start_named_thread(std::move(name), [this] { loop(); });
}

RepeatingThread::~RepeatingThread() { stop(); }

void RepeatingThread::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // A pass may call stop() on its own thread, which cannot join itself. After a join the thread
    // is no longer joinable, so the destructor's second stop() does not join again.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void RepeatingThread::wake() {
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
    }
    wake_.notify_all();
}

void RepeatingThread::loop() {
    for (auto wait = first_;; wait = period_) {
        {
            std::unique_lock lock(mutex_);
            // Only stopping_ ends this wait early; a wake() leaves the timer running.
            if (wake_.wait_for(lock, wait, [this] { return stopping_; })) return;
            // Cleared just before the pass: a wake() that came during the wait is served by this
            // pass, while one that comes during the pass stays set and ends the rest below at
            // once.
            woken_ = false;
        }
        // An exception from pass_ leaves the loop and is logged by run_guarded; no further pass
        // runs.
        if (pass_()) continue;
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || woken_; });
        if (stopping_) return;
    }
}

void keep_for_process(std::unique_ptr<RepeatingThread> thread) {
    struct Kept {
        std::mutex mutex;
        std::vector<std::unique_ptr<RepeatingThread>> threads;
    };
    static Kept* kept = new Kept();  // deliberately leaked: the threads outlive every static
    std::lock_guard lock(kept->mutex);
    // Growing the vector moves only the pointers, so each loop's `this` stays valid.
    kept->threads.push_back(std::move(thread));
}

namespace {

// Tests' set-up back to the real one: threads start.
[[maybe_unused]] const bool kThreadsStart =
    core::register_process_state(core::ProcessState::SetUps, [] { fail_thread_starts_for_tests(false); });

}  // namespace

}  // namespace tovik::core
