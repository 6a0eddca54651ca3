#include "core/tasks.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/files.h"
#include "core/log.h"
#include "support/test_support.h"

namespace tovik::core {
namespace {

std::string current_thread_name() {
    char name[64] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

TEST(Tasks, JobRunsOnANamedWorker) {
    std::promise<std::string> name;
    run_on_worker([&] { name.set_value(current_thread_name()); });
    EXPECT_EQ(name.get_future().get(), "worker");
}

TEST(Tasks, ManyJobsAllComplete) {
    constexpr int kJobs = 2000;
    std::atomic<int> sum{0};
    std::mutex mutex;
    std::condition_variable done;
    int finished = 0;
    for (int i = 1; i <= kJobs; ++i) {
        run_on_worker([&, i] {
            sum += i;
            std::lock_guard lock(mutex);
            if (++finished == kJobs) done.notify_one();
        });
    }
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return finished == kJobs; });
    EXPECT_EQ(sum.load(), kJobs * (kJobs + 1) / 2);
}

TEST(Tasks, OrderedJobsRunOneAtATimeInTheOrderGivenOnTheTasksThread) {
    constexpr int kJobs = 500;
    std::vector<int> seen;  // touched only by the jobs: they never overlap
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::atomic<bool> named{true};
    std::promise<void> done;
    for (int i = 0; i < kJobs; ++i) {
        run_in_order([&, i] {
            if (running.fetch_add(1) != 0) overlapped = true;
            if (current_thread_name() != "tasks") named = false;
            if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            seen.push_back(i);
            running.fetch_sub(1);
            if (i == kJobs - 1) done.set_value();
        });
    }
    done.get_future().wait();
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(kJobs));
    for (int i = 0; i < kJobs; ++i) EXPECT_EQ(seen[i], i);
    EXPECT_FALSE(overlapped.load());
    EXPECT_TRUE(named.load());
}

TEST(Tasks, ProcessExitsWithAnIdlePool) {
    // A fresh process (re-run of this test binary), so the pool is made in the process that exits.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::promise<void> ran;
            run_on_worker([&] { ran.set_value(); });
            ran.get_future().wait();
            std::exit(3);
        },
        ::testing::ExitedWithCode(3), "");
}

class TasksLog : public test::DataDirTest {
protected:
    // Waits until the log holds `count` lines containing `text`; the jobs that write them run elsewhere.
    bool wait_for_log(const std::string& text, int count) {
        for (int i = 0; i < 2000; ++i) {
            const std::string log = read(data() / "tovik.log");
            int found = 0;
            for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++found;
            if (found >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
};

TEST_F(TasksLog, ThrowingJobsAreLoggedAndDoNotStopThePool) {
    for (int i = 0; i < 20; ++i) {
        run_on_worker([] { throw std::runtime_error("boom\nforged line"); });
        run_on_worker([] { throw 42; });
    }
    std::promise<int> after;
    run_on_worker([&] { after.set_value(7); });
    EXPECT_EQ(after.get_future().get(), 7);
    EXPECT_TRUE(wait_for_log("worker: job failed (boom\\x0aforged line)\n", 20));
    EXPECT_TRUE(wait_for_log("worker: job failed (unknown error)\n", 20));
}

TEST(Tasks, NamedThreads) {
    struct Case {
        std::string name, seen;
    };
    const Case cases[] = {
        {"mic", "mic"},
        {"exactly15bytes_", "exactly15bytes_"},
        {"a-much-longer-thread-name", "a-much-longer-t"},
        {"fourteen-bytes\xC3\xA9", "fourteen-bytes"},  // a cut never splits a character
    };
    for (const auto& c : cases) {
        std::string seen;
        std::thread t = start_named_thread(c.name, [&] { seen = current_thread_name(); });
        t.join();
        EXPECT_EQ(seen, c.seen) << c.name;
    }
}

TEST_F(TasksLog, NamedThreadSurvivesAThrowingBody) {
    std::thread t = start_named_thread("thrower", [] { throw std::runtime_error("line one\nline two"); });
    t.join();
    EXPECT_NE(read(data() / "tovik.log").find("thrower: thread failed (line one\\x0aline two)\n"), std::string::npos);
}

TEST_F(TasksLog, DetachedThreadsAreNamedAndLogWhatGoesWrong) {
    std::promise<std::string> name;
    ASSERT_TRUE(start_detached("detached", [&] { name.set_value(current_thread_name()); }));
    EXPECT_EQ(name.get_future().get(), "detached");

    ASSERT_TRUE(start_detached("thrower", [] { throw std::runtime_error("line one\nline two"); }));
    EXPECT_TRUE(wait_for_log("thrower: thread failed (line one\\x0aline two)\n", 1));

    // No thread to be had: the body is dropped, the reason logged and answered.
    fail_thread_starts_for_tests(true);
    bool ran = false;
    auto refused = start_detached("refused", [&] { ran = true; });
    fail_thread_starts_for_tests(false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Resource temporarily unavailable");
    EXPECT_TRUE(wait_for_log("refused: couldn't start a thread (Resource temporarily unavailable)\n", 1));
    EXPECT_FALSE(ran);
}

// Threads still at work when the process ends never meet a torn-down static: the ending flushes what
// was written and leaves with the code while detached threads, workers and a repeating thread log (the
// log reads the time zone, a static of the zone library).
TEST_F(TasksLog, TheProcessEndsWithItsCodeWhileThreadsStillWork) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int round = 0; round < 5; ++round) {
        EXPECT_EXIT(
            {
                std::atomic<int> lines{0};
                for (int i = 0; i < 4; ++i) {
                    start_detached("logger", [&lines] {
                        for (;;) {
                            log_line("still here");
                            ++lines;
                        }
                    });
                    run_on_worker([&lines] {
                        for (;;) {
                            log_line("still working");
                            ++lines;
                        }
                    });
                }
                keep_for_process(std::make_unique<RepeatingThread>(
                    "repeats", std::chrono::milliseconds(0), std::chrono::milliseconds(0), [] { log_line("again"); }));
                while (lines.load() < 200) std::this_thread::yield();
                // Held in the stream's buffer: only the ending's flush writes it.
                static char buffer[4096];
                std::setvbuf(stderr, buffer, _IOFBF, sizeof buffer);
                std::fputs("written before the end\n", stderr);
                end_process(3);
            },
            ::testing::ExitedWithCode(3), "written before the end");
    }
}

// A pass that has nothing more to do rests the thread until wake(): no timer runs it again.
TEST(Tasks, ARepeatingThreadRestsUntilWoken) {
    std::mutex mutex;
    std::condition_variable ran;
    int passes = 0;
    bool more = false;
    RepeatingThread thread("rests", std::chrono::milliseconds(0), std::chrono::milliseconds(1),
                           std::function<bool()>([&] {
                               std::lock_guard lock(mutex);
                               ++passes;
                               ran.notify_all();
                               return more;
                           }));
    const auto passes_reach = [&](int n) {
        std::unique_lock lock(mutex);
        return ran.wait_for(lock, std::chrono::seconds(10), [&] { return passes >= n; });
    };
    ASSERT_TRUE(passes_reach(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a hundred periods
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(passes, 1);
        more = true;
    }
    thread.wake();
    ASSERT_TRUE(passes_reach(5));  // with more to do it repeats on its period
    {
        std::lock_guard lock(mutex);
        more = false;
    }
    thread.stop();
}

// The job set before the end runs once, on the ending thread, before the process leaves with its code.
TEST(EndProcess, RunsTheJobSetBeforeTheEnd) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            set_before_process_end([] { std::fputs("first job\n", stderr); });
            set_before_process_end([] {
                std::fputs("the job before the end\n", stderr);
                end_process(9);  // a second ending meanwhile leaves without the job
            });
            end_process(4);
        },
        ::testing::ExitedWithCode(9), "the job before the end");
}

}  // namespace
}  // namespace tovik::core
