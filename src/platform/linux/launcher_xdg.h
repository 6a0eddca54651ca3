// Starting the browser and the file manager on a freedesktop desktop (xdg-open and the FileManager1
// D-Bus interface, never waited for) and installing Debian packages (apt-get, through pkexec unless
// running as root, waited for); every program is spawned with an argument vector, never a shell.
#pragma once

#include <spawn.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/launcher.h"

namespace tovik::platform::linux_desktop {

// The programs the launcher starts, looked up on PATH unless they hold a slash.
struct LauncherPrograms {
    std::string xdg_open = "xdg-open";
    std::string dbus_send = "dbus-send";
    std::string control_center = "gnome-control-center";
    std::string pkexec = "pkexec";
    std::string apt_get = "/usr/bin/apt-get";  // absolute: pkexec runs it with the administrator's rights
    // Whether install_package goes through pkexec; none: unless the program runs as root.
    std::optional<bool> elevate;
};

// Thread-safe. Each started program is reaped by a detached thread "reap" that ends when the program
// does (or with Tovik); callers never wait for it.
// Errors: "couldn't start {program}: {os_error_text}"; a web address that is empty or starts with
// "-" (it would be read as an option) is refused with "That link can't be opened.".
class XdgLauncher : public Launcher {
public:
    explicit XdgLauncher(LauncherPrograms programs = {});

    std::expected<void, std::string> open_url(std::string_view url) override;
    // Asks the file manager over D-Bus to show the file selected; when dbus-send can't be started,
    // opens the file's folder instead.
    std::expected<void, std::string> show_file(const std::filesystem::path& file) override;
    std::expected<void, std::string> open_folder(const std::filesystem::path& folder) override;
    // Sound and Microphone: the desktop's sound settings ("gnome-control-center sound"); StartupApps:
    // the autostart folder ($XDG_CONFIG_HOME/autostart, made when missing) in the file manager.
    // Errors: "there are no sound settings on this desktop" when the control center isn't on PATH,
    // "couldn't find the autostart folder (HOME is not set)", or the spawn errors above.
    std::expected<void, std::string> open_settings_page(SettingsPage page) override;
    // Runs the file itself (an absolute path, so never a PATH lookup) in a session of its own.
    std::expected<void, std::string> start_installer(const std::filesystem::path& installer,
                                                     const std::vector<std::string>& args) override;
    // [pkexec] apt-get install --yes --no-remove <absolute path>, so the package's dependencies are
    // installed with it and nothing is ever removed for it. Errors: Refused "the administrator password
    // prompt was dismissed", Refused "installing needs the administrator's permission ({pkexec's
    // words})", NoPrompt "no password prompt can be shown here (no polkit authentication agent runs)",
    // Failed "apt-get failed ({its last error line})", "apt-get ended with code {n}", and the spawn
    // errors ("couldn't start pkexec: ...").
    std::expected<void, InstallFailure> install_package(const std::filesystem::path& package) override;
    // True unless the program runs as root (or `elevate` says otherwise).
    bool install_asks_password() const override;
    // execv with every descriptor above standard error marked close-on-exec first.
    std::expected<void, std::string> replace_process(const std::filesystem::path& program) override;

private:
    LauncherPrograms programs_;
};

// Owns a posix_spawn attribute set and file-action list for one spawn. The child starts with no
// blocked signals and default handlers, whatever the spawning thread had; `extra_flags` adds to that
// (POSIX_SPAWN_SETSID, say).
struct SpawnSetup {
    explicit SpawnSetup(short extra_flags = 0);
    ~SpawnSetup();
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
};

// Starts argv[0] (PATH lookup) with these arguments, standard input from /dev/null, in a session of
// its own, and reaps it on a detached thread.
std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv);

// What a program that was waited for did: its exit code (128 + the signal when a signal ended it) and
// the end of what it wrote to standard output and standard error together (at most the last 16 KiB).
struct ProgramRun {
    int code = 0;
    std::string output;
};

// Starts argv[0] (PATH lookup) with standard input from /dev/null and waits until it ends. Blocking.
// Error: "couldn't start {program}: {os_error_text}".
std::expected<ProgramRun, std::string> run_and_wait(const std::vector<std::string>& argv);

// The last line of `output` that starts with "E: " (apt's errors), else its last non-empty line, without
// the line break; "" when there is none.
std::string last_complaint(std::string_view output);

// "file://" and the absolute path with every byte but ASCII letters, digits, "-", ".", "_", "~" and
// "/" written as "%XX" (upper-case hexadecimal).
std::string file_uri(const std::filesystem::path& absolute_path);

// The full path of a program on PATH (or the name itself when it holds a slash and is executable);
// none when not found.
std::optional<std::filesystem::path> find_program(const std::string& name);

}  // namespace tovik::platform::linux_desktop
