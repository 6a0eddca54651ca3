// read_store_file's answer for each kind of file, the same on every platform: a missing file, one within
// the size limit, one over it, and a folder in a file's place.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/files.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#endif

namespace tovik::test {

#ifndef _WIN32
// The error text of a store opened where a FIFO or device stands.
inline const std::string kNotRegularFileText = "it is not a regular file (a device, pipe or socket)";

// Runs `body` once with a FIFO (nobody at its other end) at `path` and once with a link to /dev/zero
// (endless bytes) there, each removed after. A body that does not end within 20 s fails the test; one
// stuck on the FIFO is then let go by opening the FIFO's other end.
inline void with_special_files(const std::filesystem::path& path, std::function<void(const char* kind)> body) {
    struct Run {
        std::mutex lock;
        std::condition_variable changed;
        bool done = false;
    };
    std::filesystem::create_directories(path.parent_path());
    for (const char* kind : {"a FIFO", "a link to /dev/zero"}) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        if (std::string(kind) == "a FIFO") {
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
        } else {
            std::filesystem::create_symlink("/dev/zero", path);
        }
        auto run = std::make_shared<Run>();
        std::thread worker([run, body, kind] {
            body(kind);
            std::lock_guard guard(run->lock);
            run->done = true;
            run->changed.notify_all();
        });
        {
            std::unique_lock guard(run->lock);
            if (!run->changed.wait_for(guard, std::chrono::seconds(20), [&] { return run->done; })) {
                ADD_FAILURE() << "stuck on " << kind << " at " << path;
                guard.unlock();
                const int other_end = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                if (other_end >= 0) ::close(other_end);
            }
        }
        worker.join();
        std::filesystem::remove(path, ec);
    }
}
#endif

// Makes the files in `dir` (an existing, empty folder) and checks read_store_file on each with a limit
// of 10 bytes.
inline void expect_store_file_states(const std::filesystem::path& dir) {
    using core::StoreFileState;
    std::ofstream(dir / "small.json", std::ios::binary) << "12345";
    std::ofstream(dir / "big.json", std::ios::binary) << std::string(11, 'x');
    std::filesystem::create_directories(dir / "folder.json");
    struct Case {
        const char* name;
        StoreFileState state;
        std::string bytes;
    } cases[] = {
        {"missing.json", StoreFileState::Missing, ""},
        {"small.json", StoreFileState::Read, "12345"},
        {"big.json", StoreFileState::TooLarge, ""},
        {"folder.json", StoreFileState::Unreadable, ""},
    };
    for (const auto& c : cases) {
        auto got = core::read_store_file(dir / c.name, 10);
        EXPECT_EQ(got.state, c.state) << c.name;
        EXPECT_EQ(got.bytes, c.bytes) << c.name;
        EXPECT_EQ(got.error.empty(), c.state != StoreFileState::Unreadable) << c.name;
    }
#ifndef _WIN32
    // Only a regular file is read: nothing waits on a FIFO or reads a device's endless bytes.
    with_special_files(dir / "special.json", [&](const char* kind) {
        auto got = core::read_store_file(dir / "special.json", 10);
        EXPECT_EQ(got.state, StoreFileState::Unreadable) << kind;
        EXPECT_EQ(got.error, kNotRegularFileText) << kind;
        auto whole = core::read_file(dir / "special.json", 1 << 20);
        ASSERT_FALSE(whole) << kind;
        EXPECT_EQ(whole.error(), kNotRegularFileText) << kind;
    });
#endif
}

}  // namespace tovik::test
