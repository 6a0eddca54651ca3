// read_store_file's answer for each kind of file, the same on every platform: a missing file, one within
// the size limit, one over it, and a folder in a file's place.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/files.h"

namespace tovik::test {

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
}

}  // namespace tovik::test
