/*
 * Checks that starting at login is kept as a desktop entry file in the user's autostart folder.
 * The first tests cover the text alone: quoting an argument, writing the entry and reading whether
 * it is switched off. The fixture then points the home and config folders into a temporary folder
 * and has XdgAutostart write, read and remove the real file there. Those tests expect the file to
 * equal what desktop_entry_text returns, so the exact format is fixed only by that function's own
 * test.
 */
#include "platform/linux/autostart_xdg.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "platform/scoped_env.h"
#include "support/test_support.h"

namespace tovik::platform::linux_desktop {
namespace {

namespace fs = std::filesystem;
using std::nullopt;
using std::optional;
using std::string;

// Reads the bytes unchanged, and gives an empty string if the file can't be opened.
string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(DesktopExecArg, QuotesAndEscapes) {
    struct Case {
        string arg;
        string written;
    };
    // Two layers apply in order. Inside quotes, a quote, dollar sign, backtick or backslash gets a
    // backslash; then the file's string rules double every backslash. So $HOME gets two in front,
    // and a single backslash becomes four. A line break or tab passes only the second layer and
    // gets one. A percent sign is doubled because a single one starts a field code in Exec, but it
    // needs no quotes.
    const Case cases[] = {
        {"--background", "--background"},
        {"/usr/bin/tovik", "/usr/bin/tovik"},
        {"", "\"\""},
        {"/opt/My Apps/tovik", "\"/opt/My Apps/tovik\""},
        {"a;b", "\"a;b\""},
        {"it's", "\"it's\""},
        {"~/x", "\"~/x\""},
        {"say \"hi\"", "\"say \\\\\"hi\\\\\"\""},
        {"$HOME", "\"\\\\$HOME\""},
        {"`id`", "\"\\\\`id\\\\`\""},
        {"back\\slash", "\"back\\\\\\\\slash\""},
        {"line\nbreak", "\"line\\nbreak\""},
        {"tab\there", "\"tab\\there\""},
        {"100%", "100%%"},
        {"50% off", "\"50%% off\""},
        {"a=b,c", "a=b,c"},
        {"\xc3\xbcml", "\xc3\xbcml"},
    };
    for (const auto& c : cases) EXPECT_EQ(desktop_exec_arg(c.arg), c.written) << c.arg;
}

TEST(DesktopEntry, Text) {
    // The space in the path needs quotes in Exec, which is split into arguments, but not in
    // TryExec, which holds one path.
    EXPECT_EQ(desktop_entry_text("/opt/To vik/tovik", {"--background"}),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Tovik\n"
              "TryExec=/opt/To vik/tovik\n"
              "Exec=\"/opt/To vik/tovik\" --background\n"
              "X-GNOME-Autostart-enabled=true\n");
    EXPECT_EQ(desktop_entry_text("/usr/bin/tovik", {}),
              "[Desktop Entry]\nType=Application\nName=Tovik\nTryExec=/usr/bin/tovik\nExec=/usr/bin/tovik\n"
              "X-GNOME-Autostart-enabled=true\n");
    // TryExec is a string value: a backslash is doubled, a line break written as \n; no Exec quoting.
    EXPECT_EQ(desktop_entry_text("/opt/a\\b\nc/tovik", {}),
              "[Desktop Entry]\nType=Application\nName=Tovik\nTryExec=/opt/a\\\\b\\nc/tovik\n"
              "Exec=\"/opt/a\\\\\\\\b\\nc/tovik\"\nX-GNOME-Autostart-enabled=true\n");
}

TEST(DesktopEntry, SwitchedOff) {
    struct Case {
        string text;
        bool off;
    };
    // Only the exact lower-case values count, and only under the [Desktop Entry] header: a key
    // before it, in another group, in a comment or with a language suffix is ignored. Spaces
    // around the equals sign and Windows line ends are accepted. The last case gives its length
    // because a zero byte would otherwise end the string early.
    const Case cases[] = {
        {"[Desktop Entry]\nExec=x\nX-GNOME-Autostart-enabled=true\n", false},
        {"[Desktop Entry]\nHidden=true\n", true},
        {"[Desktop Entry]\r\nHidden = true\r\n", true},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", true},
        {"[Desktop Entry]\nHidden=false\nX-GNOME-Autostart-enabled=true\n", false},
        {"[Desktop Entry]\nHidden=True\n", false},
        {"[Desktop Entry]\n# Hidden=true\n", false},
        {"[Desktop Action x]\nHidden=true\n", false},
        {"[Desktop Entry]\nExec=x\n[Other]\nX-GNOME-Autostart-enabled=false\n", false},
        {"Hidden=true\n[Desktop Entry]\n", false},
        {"[Desktop Entry]\nHidden[de]=true\n", false},
        {"", false},
        {string("\xff\x00\xfe[Desktop Entry\nHidden", 20), false},
    };
    for (const auto& c : cases) EXPECT_EQ(desktop_entry_switched_off(c.text), c.off) << c.text;
}

class XdgAutostartTest : public ::testing::Test {
protected:
    // Neither folder is created here, so enable() has to make the missing ones itself.
    void SetUp() override {
        env_.set("HOME", (dir_.path() / "home").string());
        env_.set("XDG_CONFIG_HOME", (dir_.path() / "config").string());
    }
    fs::path entry() const { return dir_.path() / "config" / "autostart" / "tovik.desktop"; }

    test::TempDir dir_;
    // Declared after dir_, so it is destroyed first, while the folder its variables point to still
    // exists.
    test::ScopedEnv env_;
};

TEST_F(XdgAutostartTest, EnableIsRegisteredDisable) {
    XdgAutostart autostart(fs::path("/opt/To vik/tovik"));
    // The result can also hold an error, which would not equal false, so this checks success and
    // the answer at once.
    EXPECT_EQ(autostart.is_registered(), false);
    ASSERT_TRUE(autostart.enable({"--background"}));
    EXPECT_EQ(autostart.is_registered(), true);
    EXPECT_EQ(read_text(entry()), desktop_entry_text("/opt/To vik/tovik", {"--background"}));
    struct stat st {};
    ASSERT_EQ(::stat(entry().c_str(), &st), 0);
    // The mask can be read only by setting it, so the next call puts it straight back. With a mask
    // of 077, for example, the file is expected to have mode 0600.
    mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0644 & ~mask);
    EXPECT_EQ(autostart.switched_off_by_user(), false);

    ASSERT_TRUE(autostart.disable());
    EXPECT_EQ(autostart.is_registered(), false);
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_TRUE(autostart.disable());  // missing is fine
}

TEST_F(XdgAutostartTest, DefaultsToHomeConfig) {
    // A relative path is ignored in favour of .config under HOME; otherwise the entry would depend
    // on the working directory.
    env_.set("XDG_CONFIG_HOME", "relative/config");
    XdgAutostart autostart(fs::path("/usr/bin/tovik"));
    ASSERT_TRUE(autostart.enable({}));
    EXPECT_TRUE(fs::is_regular_file(dir_.path() / "home" / ".config" / "autostart" / "tovik.desktop"));
}

TEST_F(XdgAutostartTest, EnableUsesTheRunningProgram) {
    ASSERT_TRUE(XdgAutostart().enable({"--background"}));
    // With no path given, the entry names the running executable, which here is the test program.
    string exe = fs::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(read_text(entry()), desktop_entry_text(exe, {"--background"}));
}

TEST_F(XdgAutostartTest, EnableReplacesAnEntryTheUserSwitchedOff) {
    fs::create_directories(entry().parent_path());
    // The temporary stream closes at the end of this statement, so the text is on disk before it
    // is read.
    std::ofstream(entry()) << "[Desktop Entry]\nExec=old\nHidden=true\n";
    XdgAutostart autostart(fs::path("/usr/bin/tovik"));
    EXPECT_EQ(autostart.switched_off_by_user(), true);
    // The whole file is replaced, so the Hidden line goes with the old Exec: enabling overrides an
    // earlier switch-off.
    ASSERT_TRUE(autostart.enable({"--background"}));
    EXPECT_EQ(autostart.switched_off_by_user(), false);
}

TEST_F(XdgAutostartTest, UnreadableOrOddEntries) {
    XdgAutostart autostart(fs::path("/usr/bin/tovik"));
    EXPECT_EQ(autostart.switched_off_by_user(), nullopt);  // missing

    fs::create_directories(entry());  // a folder where the file should be
    EXPECT_EQ(autostart.is_registered(), false);
    EXPECT_EQ(autostart.switched_off_by_user(), nullopt);
    // Something other than a file is in the way, so this fails, unlike a missing entry.
    EXPECT_FALSE(autostart.disable());
    auto over_folder = autostart.enable({});
    ASSERT_FALSE(over_folder);
    EXPECT_TRUE(over_folder.error().starts_with("couldn't write tovik.desktop: ")) << over_folder.error();
    // Removes the autostart folder too, so that a plain file can take its name below.
    fs::remove_all(entry().parent_path());

    std::ofstream(dir_.path() / "config" / "autostart") << "a file, not a folder";
    EXPECT_EQ(autostart.is_registered(), false);
    // With a file in place of the folder there can be no entry, which counts as already disabled.
    EXPECT_TRUE(autostart.disable());
    auto r = autostart.enable({});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("couldn't make the autostart folder: ")) << r.error();
}

TEST_F(XdgAutostartTest, NoConfigFolder) {
    env_.set("HOME", nullopt);
    env_.set("XDG_CONFIG_HOME", nullopt);
    XdgAutostart autostart(fs::path("/usr/bin/tovik"));
    const string text = "couldn't find the autostart folder (HOME is not set)";
    auto registered = autostart.is_registered();
    ASSERT_FALSE(registered);
    EXPECT_EQ(registered.error(), text);
    auto enabled = autostart.enable({});
    ASSERT_FALSE(enabled);
    EXPECT_EQ(enabled.error(), text);
    auto disabled = autostart.disable();
    ASSERT_FALSE(disabled);
    EXPECT_EQ(disabled.error(), text);
    // This answer is an optional with no room for an error text, so an unknown folder looks the
    // same as a missing entry.
    EXPECT_EQ(autostart.switched_off_by_user(), nullopt);
}

}  // namespace
}  // namespace tovik::platform::linux_desktop
