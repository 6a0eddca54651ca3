/*
 * Checks how the data and download folders are found from environment variables and from the text
 * of user-dirs.dirs. The parser is first tried on plain strings, then the whole lookup runs on a
 * temporary home folder. The fixture points HOME there before each test, and the tests add the
 * folders and files that decide the answer. Several of them create both the default and the named
 * folder, so that the result shows which one was chosen.
 */
#include "platform/linux/folders_xdg.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/platform.h"
#include "platform/scoped_env.h"
#include "support/test_support.h"

namespace tovik::platform::linux_desktop {
namespace {

namespace fs = std::filesystem;
using std::nullopt;
using std::optional;
using std::string;

// Creates the missing parent folders and replaces the contents of an existing file. Binary mode
// keeps the bytes as given, which matters for the broken files below.
void write_text(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

TEST(XdgFolders, AppDataFromEnvironment) {
    struct Case {
        optional<string> xdg_data_home;
        optional<string> home;
        optional<fs::path> expected;
    };
    // XDG_DATA_HOME counts only as an absolute path, and HOME isn't needed then. Empty or relative
    // values are treated like unset ones. The fallback needs an absolute HOME: "relative-home"
    // gives nothing, not a relative path.
    const Case cases[] = {
        {"/x/data", "/home/u", fs::path("/x/data")},
        {nullopt, "/home/u", fs::path("/home/u/.local/share")},
        {"", "/home/u", fs::path("/home/u/.local/share")},
        {"relative/data", "/home/u", fs::path("/home/u/.local/share")},
        {"/x/data", nullopt, fs::path("/x/data")},
        {nullopt, nullopt, nullopt},
        {nullopt, "", nullopt},
        {"relative", "relative-home", nullopt},
    };
    for (const auto& c : cases) {
        test::ScopedEnv env;
        env.set("XDG_DATA_HOME", c.xdg_data_home);
        env.set("HOME", c.home);
        EXPECT_EQ(XdgFolders().app_data(), c.expected)
            << c.xdg_data_home.value_or("(unset)") << " / " << c.home.value_or("(unset)");
    }
}

TEST(XdgFolders, UserDirFromText) {
    struct Case {
        string text;
        optional<fs::path> expected;
    };
    const optional<fs::path> home = fs::path("/home/u");
    // The last usable line wins: A then B gives B, but A then "relative" keeps A, because a bad
    // line doesn't cancel a good one. Spaces around the name and the value and a carriage return
    // at the end are accepted, and an escaped quote inside the value becomes a plain one.
    const Case cases[] = {
        {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", fs::path("/home/u/Downloads")},
        {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n",
         fs::path("/home/u/Fetched")},
        {"XDG_DOWNLOAD_DIR=\"/srv/downloads\"", fs::path("/srv/downloads")},
        {"XDG_DOWNLOAD_DIR=\"$HOME/My Files/Down \\\"loads\\\"\"\r\n", fs::path("/home/u/My Files/Down \"loads\"")},
        {"  XDG_DOWNLOAD_DIR = \"$HOME/Spaced\"  \n", fs::path("/home/u/Spaced")},
        {"XDG_DOWNLOAD_DIR=\"$HOME\"\n", fs::path("/home/u")},
        {"XDG_DOWNLOAD_DIR=\"$HOME/A\"\nXDG_DOWNLOAD_DIR=\"$HOME/B\"\n", fs::path("/home/u/B")},
        {"XDG_DOWNLOAD_DIR=\"$HOME/A\"\nXDG_DOWNLOAD_DIR=\"relative\"\n", fs::path("/home/u/A")},
        // Not usable: relative, other variables, unquoted, unterminated, trailing text, other keys.
        {"XDG_DOWNLOAD_DIR=\"Downloads\"\n", nullopt},
        {"XDG_DOWNLOAD_DIR=\"$HOMEWORK/x\"\n", nullopt},
        {"XDG_DOWNLOAD_DIR=\"$USER/x\"\n", nullopt},
        {"XDG_DOWNLOAD_DIR=$HOME/Downloads\n", nullopt},
        {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\n", nullopt},
        {"XDG_DOWNLOAD_DIR=\"$HOME/a\" x\n", nullopt},
        {"#XDG_DOWNLOAD_DIR=\"$HOME/a\"\n", nullopt},
        {"XDG_DOWNLOAD_DIR_X=\"$HOME/a\"\n", nullopt},
        {"", nullopt},
        {string("\xff\xfe\0garbage=\"\n", 13), nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(user_dir_from_text(c.text, "XDG_DOWNLOAD_DIR", home), c.expected) << c.text;

    // Without a home folder only the values that start with $HOME are lost; an absolute path still
    // works.
    EXPECT_EQ(user_dir_from_text("XDG_DOWNLOAD_DIR=\"$HOME/D\"\n", "XDG_DOWNLOAD_DIR", nullopt), nullopt);
    EXPECT_EQ(user_dir_from_text("XDG_DOWNLOAD_DIR=\"/abs\"\n", "XDG_DOWNLOAD_DIR", nullopt), fs::path("/abs"));
}

class XdgDownloads : public ::testing::Test {
protected:
    // XDG_CONFIG_HOME is unset so that the file is looked for in .config under the temporary home.
    // A value from the user's own session would lead the tests to the real settings.
    void SetUp() override {
        env_.set("HOME", home().string());
        env_.set("XDG_CONFIG_HOME", nullopt);
        fs::create_directories(home());
    }
    fs::path home() const { return dir_.path() / "home"; }

    test::TempDir dir_;
    test::ScopedEnv env_;
};

TEST_F(XdgDownloads, DefaultsToHomeDownloads) {
    // The default is given only when the folder exists; asking for it doesn't create it.
    EXPECT_EQ(XdgFolders().downloads(), nullopt);  // not made yet
    fs::create_directories(home() / "Downloads");
    EXPECT_EQ(XdgFolders().downloads(), home() / "Downloads");
}

TEST_F(XdgDownloads, ReadsUserDirsFile) {
    // Both folders exist, so the answer shows that the file goes before the default.
    fs::create_directories(home() / "Downloads");
    fs::create_directories(home() / "My Fetched");
    write_text(home() / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/My Fetched\"\n");
    EXPECT_EQ(XdgFolders().downloads(), home() / "My Fetched");
}

TEST_F(XdgDownloads, HonoursXdgConfigHome) {
    // The target lies outside the home folder and is written as an absolute path, so HOME plays no
    // part in this answer.
    fs::create_directories(dir_.path() / "elsewhere");
    write_text(dir_.path() / "config" / "user-dirs.dirs",
               "XDG_DOWNLOAD_DIR=\"" + (dir_.path() / "elsewhere").string() + "\"\n");
    env_.set("XDG_CONFIG_HOME", (dir_.path() / "config").string());
    EXPECT_EQ(XdgFolders().downloads(), dir_.path() / "elsewhere");
}

TEST_F(XdgDownloads, NamedFolderMissingOrNotAFolder) {
    // The default exists here and still isn't used: a usable line decides the folder even when
    // that folder is missing. A plain file in its place gives nothing either.
    fs::create_directories(home() / "Downloads");
    write_text(home() / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Gone\"\n");
    EXPECT_EQ(XdgFolders().downloads(), nullopt);
    write_text(home() / "Gone", "a file");
    EXPECT_EQ(XdgFolders().downloads(), nullopt);
}

TEST_F(XdgDownloads, BrokenUserDirsFileFallsBack) {
    fs::create_directories(home() / "Downloads");
    // The length 21 keeps the leading zero byte, at which a plain literal would end. The line has
    // no closing quote, so the file names no folder and the default applies.
    write_text(home() / ".config" / "user-dirs.dirs", string("\x00\xff XDG_DOWNLOAD_DIR=\"", 21));
    EXPECT_EQ(XdgFolders().downloads(), home() / "Downloads");
    // The file has to go first, since a folder can't be created over it.
    fs::remove(home() / ".config" / "user-dirs.dirs");
    fs::create_directories(home() / ".config" / "user-dirs.dirs");  // a folder in its place
    EXPECT_EQ(XdgFolders().downloads(), home() / "Downloads");
}

TEST_F(XdgDownloads, NoHome) {
    // With neither HOME nor XDG_CONFIG_HOME set there is no place to look in, and the answer is
    // empty.
    env_.set("HOME", nullopt);
    EXPECT_EQ(XdgFolders().downloads(), nullopt);
}

// Only builds the platform object and checks that these four parts are filled in; none of them is
// used.
TEST(LinuxPlatform, HasEveryFacility) {
    Platform p = make_linux_platform();
    EXPECT_TRUE(p.folders);
    EXPECT_TRUE(p.launcher);
    EXPECT_TRUE(p.autostart);
    EXPECT_TRUE(p.audio);
}

}  // namespace
}  // namespace tovik::platform::linux_desktop
