/*
 * Runs the launcher against small shell scripts that stand in for the desktop's programs, and
 * checks the exact arguments each one gets and the error texts that come back. A recorder script
 * writes its arguments to a log in a temporary folder, and recorded() waits for that log and
 * splits it up again. A test that launches more than once has to remove the log before each
 * launch, or it would read the previous one. The package tests also script what the program prints
 * and its exit code, to check how these turn into a failure's text and kind.
 */
#include "platform/linux/launcher_xdg.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/scoped_env.h"
#include "support/test_support.h"

namespace tovik::platform::linux_desktop {
namespace {

namespace fs = std::filesystem;
using std::string;
using std::vector;

// A stand-in program that writes the arguments it got, each followed by a NUL byte, to `log`.
fs::path make_recorder(const fs::path& dir, const string& name, const fs::path& log) {
    fs::path script = dir / name;
    // The script writes to a .tmp file and renames it, so the log appears complete or not at all;
    // recorded() only polls for its existence and could otherwise read half of it. The stream is a
    // temporary that closes at the end of this statement, because Linux won't execute a file still
    // open for writing. The log's path sits in single quotes and so can't contain one.
    std::ofstream(script)
        << "#!/bin/sh\n"
           "out='"
        << log.string()
        << "'\n"
           "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$out.tmp\" && mv \"$out.tmp\" \"$out\"\n";
    ::chmod(script.c_str(), 0755);
    return script;
}

// The arguments the recorder got, once it has written them (the launcher doesn't wait for it).
vector<string> recorded(const fs::path& log) {
    // Waits at most 2000 times 10 ms, about 20 s. If the log never comes, the result is an empty
    // list and the caller's comparison fails instead of hanging.
    for (int i = 0; i < 2000 && !fs::exists(log); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(log, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    string bytes = ss.str();
    vector<string> args;
    size_t start = 0;
    // A NUL ends each argument rather than separating two, so empty arguments survive: the bytes
    // a, NUL, NUL give "a" and "".
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\0') {
            args.push_back(bytes.substr(start, i - start));
            start = i + 1;
        }
    }
    return args;
}

class XdgLauncherTest : public ::testing::Test {
protected:
    fs::path log() const { return dir_.path() / "argv.log"; }
    // Tests pass a name such as "unused" for the program that shouldn't be started.
    XdgLauncher launcher_with(const string& xdg_open, const string& dbus_send) {
        return XdgLauncher(LauncherPrograms{xdg_open, dbus_send});
    }
    fs::path recorder(const string& name) { return make_recorder(dir_.path(), name, log()); }

    test::TempDir dir_;
};

// Names that a shell would split, expand or run, or that a program could take for an option. They
// show that the path goes over as one argument, with no shell in between.
const string kNastyNames[] = {
    "plain",
    "with blanks  and\ttab",
    "quote's \"double\"",
    "semi;colon && rm -rf x",
    "$(touch pwned) `touch pwned2` $HOME",
    "-dash-first",
    "ünï cödé,comma",
};

TEST_F(XdgLauncherTest, OpenFolderPassesPathUnchanged) {
    auto xdg = recorder("xdg-open");
    for (const auto& name : kNastyNames) {
        fs::remove(log());
        fs::path folder = dir_.path() / name;
        // The folder is never created, so this also shows that open_folder doesn't require it to
        // exist.
        ASSERT_TRUE(launcher_with(xdg.string(), "unused").open_folder(folder)) << name;
        EXPECT_EQ(recorded(log()), vector<string>{folder.string()}) << name;
    }
    // A shell that ran the name's touch would leave this file in its working folder, so both
    // likely places are checked.
    EXPECT_FALSE(fs::exists(dir_.path() / "pwned"));
    EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(XdgLauncherTest, OpenUrlPassesAddressUnchanged) {
    auto xdg = recorder("xdg-open");
    const string urls[] = {
        "https://example.com/a?b=c&d=e;f",
        "https://example.com/$(touch pwned)/'q'\"",
        "mailto:someone@example.com",
    };
    for (const auto& url : urls) {
        fs::remove(log());
        ASSERT_TRUE(launcher_with(xdg.string(), "unused").open_url(url)) << url;
        EXPECT_EQ(recorded(log()), vector<string>{url});
    }
}

TEST_F(XdgLauncherTest, OpenUrlRefusesOptionLikeAndCutShortAddresses) {
    auto xdg = recorder("xdg-open");
    for (const string url : {string(""), string("--help"), string("-x"), string("https://a/\0-x", 13)}) {
        auto r = launcher_with(xdg.string(), "unused").open_url(url);
        ASSERT_FALSE(r) << url;
        EXPECT_EQ(r.error(), "That link can't be opened.");
    }
}

TEST_F(XdgLauncherTest, ShowFileAsksTheFileManager) {
    auto dbus = recorder("dbus-send");
    // The comma matters most here: dbus-send splits an array at commas, so the name would become
    // two items if file_uri() didn't turn it into %2C.
    fs::path file = dir_.path() / "a b;$(x)" / "ü %,'.txt";
    ASSERT_TRUE(launcher_with("unused-xdg-open", dbus.string()).show_file(file));
    EXPECT_EQ(recorded(log()), (vector<string>{
                                   "--session",
                                   "--dest=org.freedesktop.FileManager1",
                                   "--type=method_call",
                                   "/org/freedesktop/FileManager1",
                                   "org.freedesktop.FileManager1.ShowItems",
                                   "array:string:" + file_uri(file),
                                   "string:",
                               }));
}

TEST_F(XdgLauncherTest, ShowFileFallsBackToTheFolder) {
    auto xdg = recorder("xdg-open");
    fs::path file = dir_.path() / "some folder" / "f.txt";
    // The dbus-send path doesn't exist, so starting it fails and show_file opens the parent folder
    // with xdg-open instead.
    ASSERT_TRUE(launcher_with(xdg.string(), (dir_.path() / "no-dbus-send").string()).show_file(file));
    EXPECT_EQ(recorded(log()), vector<string>{(dir_.path() / "some folder").string()});
}

TEST_F(XdgLauncherTest, RelativePathsBecomeAbsolute) {
    auto xdg = recorder("xdg-open");
    // Passed on as it is, "-rf" would look like an option; put behind the current folder it starts
    // with a slash.
    ASSERT_TRUE(launcher_with(xdg.string(), "unused").open_folder("-rf"));
    EXPECT_EQ(recorded(log()), vector<string>{(fs::current_path() / "-rf").string()});
}

TEST_F(XdgLauncherTest, SpawnFailuresAreShortTexts) {
    string missing = (dir_.path() / "missing-program").string();
    auto launcher = launcher_with(missing, missing);
    auto url = launcher.open_url("https://example.com");
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error(), "couldn't start " + missing + ": No such file or directory (os error 2)");
    EXPECT_FALSE(launcher.open_folder(dir_.path()));
    auto shown = launcher.show_file(dir_.path() / "x");
    ASSERT_FALSE(shown);
    // Both programs have the same missing path, so the text is the same whichever of the two
    // failed starts is reported.
    EXPECT_EQ(shown.error(), url.error());

    // A bare name is looked up on PATH, unlike the full path above, and has to give the same kind
    // of text.
    auto not_on_path = launcher_with("tovik-no-such-program", "tovik-no-such-program").open_url("https://x");
    ASSERT_FALSE(not_on_path);
    EXPECT_EQ(not_on_path.error(), "couldn't start tovik-no-such-program: No such file or directory (os error 2)");
}

TEST(FileUri, PercentEncodesEverythingButUnreservedAndSlash) {
    struct Case {
        string path;
        string uri;
    };
    // Encoding goes byte by byte with upper-case hex digits: ü is the two UTF-8 bytes C3 BC and
    // becomes %C3%BC, and a newline becomes %0A.
    const Case cases[] = {
        {"/home/u/a.txt", "file:///home/u/a.txt"}, {"/a b/c,d;e", "file:///a%20b/c%2Cd%3Be"},
        {"/~x-_.y/%", "file:///~x-_.y/%25"},       {"/\xc3\xbc\n", "file:///%C3%BC%0A"},
        {"/$(x)'\"", "file:///%24%28x%29%27%22"},
    };
    for (const auto& c : cases) EXPECT_EQ(file_uri(c.path), c.uri);
}

}  // namespace
}  // namespace tovik::platform::linux_desktop

namespace tovik::platform::linux_desktop {
namespace {

TEST(XdgLauncherSettings, SoundAndMicrophoneOpenTheSoundSettings) {
    test::TempDir dir;
    fs::path log = dir.path() / "argv.log";
    fs::path center = make_recorder(dir.path(), "control-center", log);
    for (auto page : {SettingsPage::Sound, SettingsPage::Microphone}) {
        fs::remove(log);
        XdgLauncher launcher(LauncherPrograms{"unused", "unused", center.string()});
        ASSERT_TRUE(launcher.open_settings_page(page));
        EXPECT_EQ(recorded(log), vector<string>{"sound"});
    }
}

TEST(XdgLauncherSettings, NoControlCenterIsAShortText) {
    test::TempDir dir;
    XdgLauncher launcher(LauncherPrograms{"unused", "unused", "tovik-no-such-control-center"});
    auto opened = launcher.open_settings_page(SettingsPage::Sound);
    ASSERT_FALSE(opened);
    // A missing control center gets a text of its own, not the "couldn't start" one of the other
    // programs.
    EXPECT_EQ(opened.error(), "there are no sound settings on this desktop");
}

TEST(XdgLauncherSettings, StartupAppsOpensTheAutostartFolder) {
    test::TempDir dir;
    fs::path log = dir.path() / "argv.log";
    fs::path xdg = make_recorder(dir.path(), "xdg-open", log);
    test::ScopedEnv env;
    env.set("XDG_CONFIG_HOME", (dir.path() / "config").string());
    XdgLauncher launcher(LauncherPrograms{xdg.string(), "unused", "unused"});
    ASSERT_TRUE(launcher.open_settings_page(SettingsPage::StartupApps));
    EXPECT_EQ(recorded(log), vector<string>{(dir.path() / "config" / "autostart").string()});
    // Neither config nor autostart existed before, so the launcher made both before opening the
    // folder.
    EXPECT_TRUE(fs::is_directory(dir.path() / "config" / "autostart"));
}

}  // namespace
}  // namespace tovik::platform::linux_desktop

namespace tovik::platform::linux_desktop {
namespace {

// A stand-in for pkexec or apt-get: records its arguments (NUL-separated) when `log` is given, prints
// `output` and ends with `code`.
fs::path make_program(const fs::path& dir, const string& name, const string& output, int code,
                      const fs::path& log = {}) {
    // The script's printf %b expands the backslash escapes, so a case writes \\n in C++ to have
    // the program print a line break. The output sits in single quotes and can't contain one. The
    // log is written without a rename, since install_package waits for the program to end.
    fs::path script = dir / name;
    std::ofstream out(script);
    out << "#!/bin/sh\n";
    if (!log.empty()) out << "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" << log.string() << "'\n";
    out << "printf '%b' '" << output << "'\nexit " << code << "\n";
    // Closed before anyone runs the script: the text has to be on disk, and a file open for
    // writing can't be executed.
    out.close();
    ::chmod(script.c_str(), 0755);
    return script;
}

TEST(InstallPackage, ArgumentsAndWhyItFailed) {
    test::TempDir dir;
    const fs::path package = dir.path() / "Updates" / "installer.deb";
    const fs::path log = dir.path() / "argv.log";
    struct Case {
        const char* name;
        bool elevate;
        const char* output;  // what the program prints (printf %b)
        int code;
        std::optional<string> error;
        InstallFailure::Kind kind = InstallFailure::Kind::Failed;
    };
    using enum InstallFailure::Kind;
    // A line starting with "E:" is preferred even when others follow; without one the last line
    // that isn't blank is used, trimmed, so "one\ntwo  \n" gives "two". With no output the exit
    // code is named. Codes 126 and 127 count as pkexec's own only when elevating, as the last case
    // shows. For 127 the text decides: a missing agent is NoPrompt, and otherwise it is Refused
    // with the first line quoted.
    const Case cases[] = {
        {"installed as root", false, "Setting up tovik (0.2.2) ...\\n", 0, std::nullopt},
        {"installed through pkexec", true, "", 0, std::nullopt},
        {"apt-get's error line", false, "Reading package lists...\\nE: Unmet dependencies.\\nW: something after\\n\\n",
         100, "apt-get failed (E: Unmet dependencies.)"},
        {"no error line: the last line", false, "one\\ntwo  \\n", 1, "apt-get failed (two)"},
        {"silent failure", false, "", 3, "apt-get ended with code 3"},
        {"control characters are escaped", false, "E: bad\\033[31m\\n", 100, "apt-get failed (E: bad\\x1b[31m)"},
        {"prompt dismissed", true, "Error executing command as another user: Request dismissed\\n", 126,
         "the administrator password prompt was dismissed", Refused},
        {"not authorised", true,
         "Error executing command as another user: Not authorized\\n\\nThis incident has been reported.\\n", 127,
         "installing needs the administrator's permission (Error executing command as another user: Not "
         "authorized)",
         Refused},
        {"no agent to ask", true, "Error executing command as another user: No authentication agent found.\\n", 127,
         "no password prompt can be shown here (no polkit authentication agent runs)", NoPrompt},
        {"no agent and no terminal", true,
         "Error creating textual authentication agent: Error opening current controlling terminal for the process: "
         "No such device or address\\n",
         127, "no password prompt can be shown here (no polkit authentication agent runs)", NoPrompt},
        {"126 from apt-get itself", false, "", 126, "apt-get ended with code 126"},
    };
    for (const auto& c : cases) {
        fs::remove(log);
        // Only the first program records: pkexec when elevating, apt-get otherwise.
        const fs::path pkexec = make_program(dir.path(), "pkexec", c.output, c.code, log);
        const fs::path apt = make_program(dir.path(), "apt-get", c.output, c.code, c.elevate ? fs::path() : log);
        LauncherPrograms programs;
        programs.pkexec = pkexec;
        programs.apt_get = apt;
        programs.elevate = c.elevate;
        XdgLauncher launcher(programs);
        auto installed = launcher.install_package(package);
        if (c.error) {
            ASSERT_FALSE(installed) << c.name;
            EXPECT_EQ(installed.error().text, *c.error) << c.name;
            EXPECT_EQ(installed.error().kind, c.kind) << c.name;
        } else {
            // The message is evaluated only when the check fails, so error() isn't read on a
            // success.
            EXPECT_TRUE(installed) << c.name << ": " << installed.error().text;
        }
        vector<string> expected{apt.string(), "install", "--yes", "--no-remove", package.string()};
        // pkexec gets the path of apt-get as its first argument. Run directly, apt-get is the
        // program itself, and its arguments begin at "install".
        if (!c.elevate) expected.erase(expected.begin());
        EXPECT_EQ(recorded(log), expected) << c.name;
    }
}

TEST(InstallPackage, MissingPkexecSaysSo) {
    LauncherPrograms programs;
    programs.pkexec = "/nonexistent/pkexec";
    programs.elevate = true;
    auto installed = XdgLauncher(programs).install_package("/tmp/x.deb");
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().text, "couldn't start /nonexistent/pkexec: No such file or directory (os error 2)");
    // A pkexec that can't be started is an ordinary failure, not a refusal or a missing prompt.
    EXPECT_EQ(installed.error().kind, InstallFailure::Kind::Failed);
}

TEST(RunAndWait, KeepsTheEndOfALongOutputAndTheSignal) {
    auto run = run_and_wait({"/bin/sh", "-c", "head -c 40000 /dev/zero | tr '\\0' a; echo; echo last"});
    ASSERT_TRUE(run);
    EXPECT_EQ(run->code, 0);
    // The command prints 40000 + 1 + 5 = 40006 bytes. Only the last 16384 are kept, so the result
    // begins in the middle of the run of a's and still has the final line.
    EXPECT_EQ(run->output.size(), 16u * 1024);
    EXPECT_TRUE(run->output.ends_with("a\nlast\n"));
    auto killed = run_and_wait({"/bin/sh", "-c", "kill -TERM $$"});
    ASSERT_TRUE(killed);
    // A death by signal is reported the way shells do it: 128 + 15 = 143 for SIGTERM.
    EXPECT_EQ(killed->code, 128 + SIGTERM);
}

}  // namespace
}  // namespace tovik::platform::linux_desktop
