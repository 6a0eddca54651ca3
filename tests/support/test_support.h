// Shared test fixture: a fresh data folder, fake platform, fixed clock and zone.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/fake/fakes.h"

namespace tovik::test {

// A temporary folder removed at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Sets TOVIK_DATA_DIR to a fresh folder, installs the fake platform, resets the settings store.
class DataDirTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path data() const { return dir_.path() / "data"; }
    std::string read(const std::filesystem::path& path) const;
    void write(const std::filesystem::path& path, std::string_view bytes) const;

    TempDir dir_;
    platform::fake::FakePlatform fakes_;
};

}  // namespace tovik::test
