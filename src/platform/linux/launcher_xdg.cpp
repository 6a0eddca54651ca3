/*
 * Starts other programs for links, folders, installers, packages and settings, by argument list
 * and never through a shell. spawn_detached() serves what may outlive the call, and its success
 * means only that the program started. run_and_wait() serves install_package(), which needs the
 * exit code and output to tell a refused password prompt from a failed install. Both use
 * SpawnSetup, so children don't inherit this process's signal mask or ignored signals.
 * replace_process() stands apart: it execs in place and returns only on failure.
 */
#include "platform/linux/launcher_xdg.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <thread>

#include "core/files.h"
#include "core/log.h"
#include "core/tasks.h"
#include "platform/linux/folders_xdg.h"

extern char** environ;

namespace tovik::platform::linux_desktop {

namespace fs = std::filesystem;

namespace {

// A path the launched program can't mistake for an option: relative paths are made absolute.
fs::path absolute_path(const fs::path& path) {
    if (path.is_absolute()) return path;
    std::error_code ec;
    fs::path abs = fs::absolute(path, ec);
    // If the current folder can't be found, "-x.deb" becomes "./-x.deb", which still doesn't start
    // with a dash.
    return ec ? fs::path(".") / path : abs;
}

}  // namespace

// Blocked and ignored signals survive an exec, so a child could otherwise start deaf to SIGTERM.
// The mask and the defaults take effect only through their flags; extra_flags adds to these, as
// POSIX_SPAWN_SETSID does for detached programs.
SpawnSetup::SpawnSetup(short extra_flags) {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extra_flags));
}

SpawnSetup::~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
}

std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv) {
    if (argv.empty()) return std::unexpected(std::string("couldn't start a program (nothing to start)"));
    // The pointers lead into argv's own strings, which must stay unchanged until the spawn
    // returns. The closing null ends the list for exec.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    // A session of its own takes the program off our terminal, so a Ctrl+C there doesn't reach it.
    SpawnSetup setup(POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, args[0], &setup.actions, &setup.attr, args.data(), environ);
    // posix_spawnp returns the error number itself instead of setting errno.
    if (rc != 0) return std::unexpected("couldn't start " + argv[0] + ": " + core::os_error_text(rc));

    // Without a thread to spare the program runs all the same and is reaped when Tovik exits.
    core::start_detached("reap", [pid] {
        // A child nobody waits for stays a zombie as long as we run. A signal can interrupt the
        // wait, so EINTR tries again.
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    });
    return {};
}

std::expected<ProgramRun, std::string> run_and_wait(const std::vector<std::string>& argv) {
    if (argv.empty()) return std::unexpected(std::string("couldn't start a program (nothing to start)"));
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    int pipe_fds[2];
    // Close-on-exec keeps both ends out of any other program started meanwhile; a stray copy of
    // the write end would delay the end of file below. The copies dup2 makes for the child's
    // output don't carry the flag.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        return std::unexpected("couldn't start " + argv[0] + ": " + core::os_error_text(errno));
    }
    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, pipe_fds[1], STDERR_FILENO);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, args[0], &setup.actions, &setup.attr, args.data(), environ);
    ::close(pipe_fds[1]);
    if (rc != 0) {
        ::close(pipe_fds[0]);
        return std::unexpected("couldn't start " + argv[0] + ": " + core::os_error_text(rc));
    }

    constexpr std::size_t kKeep = 16 * 1024;
    ProgramRun run;
    char buffer[4096];
    // End of file comes when the last copy of the write end is closed, which is why ours is closed
    // right after the spawn. Reading goes on past the amount kept, since a child facing a full
    // pipe would block and never exit.
    while (true) {
        const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        run.output.append(buffer, static_cast<std::size_t>(n));
        // Cutting only above 32 KiB, down to the last 16 KiB, avoids moving the text on every
        // read. The end is kept because the reason for a failure tends to come last.
        if (run.output.size() > 2 * kKeep) run.output.erase(0, run.output.size() - kKeep);
    }
    ::close(pipe_fds[0]);
    if (run.output.size() > kKeep) run.output.erase(0, run.output.size() - kKeep);

    int status = 0;
    // Waits only after the output is drained; the other way round, a child blocked on a full pipe
    // and this wait would hold each other up.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::unexpected("couldn't wait for " + argv[0] + ": " + core::os_error_text(errno));
    }
    // The shell's convention for signals: a child killed by SIGKILL (9) gives 137, while a normal
    // exit keeps its own code.
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return run;
}

// Prefers the last line starting with "E: ", apt's error mark, over the last non-blank line: "E:
// no space\nW: old list\n" gives "E: no space". Output with only blank lines gives an empty
// string.
std::string last_complaint(std::string_view output) {
    std::string_view last_line;
    std::string_view last_error;
    while (!output.empty()) {
        const std::size_t end = output.find('\n');
        std::string_view line = output.substr(0, end);
        // A last line without a newline is still looked at; emptying output then ends the loop.
        output = end == std::string_view::npos ? std::string_view{} : output.substr(end + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        if (line.empty()) continue;
        last_line = line;
        if (line.starts_with("E: ")) last_error = line;
    }
    return std::string(last_error.empty() ? last_line : last_error);
}

std::string file_uri(const fs::path& absolute_path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "file://";
    // Unsigned, so that a UTF-8 byte such as 0xC3 shifts to 12 and picks 'C'; a negative char
    // would index outside kHex.
    for (unsigned char c : absolute_path.string()) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_' || c == '~' || c == '/';
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

XdgLauncher::XdgLauncher(LauncherPrograms programs) : programs_(std::move(programs)) {}

// A link with a leading dash is turned away because xdg-open would read it as an option.
std::expected<void, std::string> XdgLauncher::open_url(std::string_view url) {
    // argv is C strings: a NUL would hand on less than was asked for.
    if (url.empty() || url.front() == '-' || url.find('\0') != std::string_view::npos)
        return std::unexpected(std::string("That link can't be opened."));
    return spawn_detached({programs_.xdg_open, std::string(url)});
}

std::expected<void, std::string> XdgLauncher::show_file(const fs::path& file) {
    fs::path abs = absolute_path(file);
    auto shown = spawn_detached({programs_.dbus_send, "--session", "--dest=org.freedesktop.FileManager1",
                                 "--type=method_call", "/org/freedesktop/FileManager1",
                                 "org.freedesktop.FileManager1.ShowItems", "array:string:" + file_uri(abs), "string:"});
    // The folder is opened instead only when dbus-send itself couldn't be started; its exit code
    // isn't known here.
    if (shown) return shown;
    return open_folder(abs.parent_path());
}

std::expected<void, std::string> XdgLauncher::open_folder(const fs::path& folder) {
    return spawn_detached({programs_.xdg_open, absolute_path(folder).string()});
}

std::expected<void, std::string> XdgLauncher::start_installer(const fs::path& installer,
                                                              const std::vector<std::string>& args) {
    std::vector<std::string> argv{absolute_path(installer).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return spawn_detached(argv);
}

// A value set in programs_ wins; otherwise everyone but root is asked.
bool XdgLauncher::install_asks_password() const { return programs_.elevate.value_or(::geteuid() != 0); }

// Blocks until the package manager has ended, the password prompt included. --yes is needed
// because run_and_wait() gives the child no input to answer with, and --no-remove makes apt-get
// fail rather than remove installed packages.
std::expected<void, InstallFailure> XdgLauncher::install_package(const fs::path& package) {
    using Kind = InstallFailure::Kind;
    const bool elevate = install_asks_password();
    std::vector<std::string> argv;
    if (elevate) argv.push_back(programs_.pkexec);
    // An absolute path holding a slash and ending in ".deb" is what apt-get takes for a package file.
    argv.insert(argv.end(), {programs_.apt_get, "install", "--yes", "--no-remove", absolute_path(package).string()});
    auto run = run_and_wait(argv);
    if (!run) return std::unexpected(InstallFailure{Kind::Failed, run.error()});
    if (run->code == 0) return {};
    // The package manager's words are outside text: escaped before they reach a log line.
    std::string complaint = core::log_safe(last_complaint(run->output));
    // pkexec's own codes: 126 when the prompt was dismissed, 127 when permission was not given, which
    // is also its answer when no authentication agent runs to ask for the password (and it has no
    // terminal to ask on itself).
    const bool pkexec_said = elevate && (run->code == 126 || run->code == 127);
    // Tested before the plain refusals, as a missing agent also ends with 127 and would be
    // reported as one.
    if (pkexec_said && (run->output.find("No authentication agent found") != std::string::npos ||
                        run->output.find("Error creating textual authentication agent") != std::string::npos)) {
        return std::unexpected(InstallFailure{
            Kind::NoPrompt, "no password prompt can be shown here (no polkit authentication agent runs)"});
    }
    if (pkexec_said) {
        // Its reason is the line "Error executing command as another user: ...", whatever follows it.
        const std::size_t at = run->output.rfind("Error executing command");
        if (at != std::string::npos)
            complaint = core::log_safe(last_complaint(run->output.substr(at, run->output.find('\n', at) - at)));
    }
    if (elevate && run->code == 126)
        return std::unexpected(InstallFailure{Kind::Refused, "the administrator password prompt was dismissed"});
    if (elevate && run->code == 127) {
        return std::unexpected(
            InstallFailure{Kind::Refused, "installing needs the administrator's permission" +
                                              (complaint.empty() ? std::string() : " (" + complaint + ")")});
    }
    // Names the program without its folder: "/usr/bin/apt-get" becomes "apt-get".
    const std::string name = fs::path(programs_.apt_get).filename().string();
    if (!complaint.empty()) return std::unexpected(InstallFailure{Kind::Failed, name + " failed (" + complaint + ")"});
    return std::unexpected(InstallFailure{Kind::Failed, name + " ended with code " + std::to_string(run->code)});
}

// After a failure this process goes on with its descriptors open but marked close-on-exec, and
// with this thread's signals unblocked. That is why they are marked and not closed.
std::expected<void, std::string> XdgLauncher::replace_process(const fs::path& program) {
    // Nothing of this process (its locks, its sockets, its helpers' pipes) may live on in the next one.
    if (::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        // The fallback for kernels without close_range or its flag: each number is tried up to a
        // cap, so a huge descriptor limit doesn't make the loop endless. F_GETFD fails for numbers
        // not in use, which are skipped.
        const long most = std::min(::sysconf(_SC_OPEN_MAX), 65536L);
        for (int fd = STDERR_FILENO + 1; fd < most; ++fd) {
            const int flags = ::fcntl(fd, F_GETFD);
            if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
        }
    }
    // The next program starts with no signal blocked, whatever this thread had.
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    const std::string path = program.string();
    // Only the path is handed on; the arguments this process was started with are not. execv
    // doesn't search PATH, so program must be a usable path.
    char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
    ::execv(path.c_str(), argv);
    return std::unexpected("couldn't start " + path + ": " + core::os_error_text(errno));
}

// Follows the shell's rules: a name with a slash is checked as it stands, any other is looked for
// in PATH from left to right, and the first match wins.
std::optional<fs::path> find_program(const std::string& name) {
    if (name.empty()) return std::nullopt;
    if (name.find('/') != std::string::npos) {
        if (::access(name.c_str(), X_OK) == 0) return fs::path(name);
        return std::nullopt;
    }
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        auto colon = dirs.find(':');
        std::string_view dir = dirs.substr(0, colon);
        // An empty entry means the current folder: "/a::/b" tries "/a", "." and "/b".
        fs::path candidate = fs::path(dir.empty() ? "." : std::string(dir)) / name;
        std::error_code ec;
        // Folders usually have the execute bit as well, so access() alone would accept one of that
        // name.
        if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        // Tested after the candidate, so the last entry, which has no colon behind it, is searched
        // too.
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

std::expected<void, std::string> XdgLauncher::open_settings_page(SettingsPage page) {
    if (page == SettingsPage::StartupApps) {
        auto config = config_home();
        if (!config) return std::unexpected(std::string("couldn't find the autostart folder (HOME is not set)"));
        fs::path folder = *config / "autostart";
        std::error_code ec;
        // The folder may not exist before a first autostart entry is made, and the file manager
        // needs one to show.
        fs::create_directories(folder, ec);
        return open_folder(folder);
    }
    // Looked up first so that a desktop without the program gets this plain message instead of a
    // spawn error. Pages other than StartupApps end up here.
    auto center = find_program(programs_.control_center);
    if (!center) return std::unexpected(std::string("there are no sound settings on this desktop"));
    return spawn_detached({center->string(), "sound"});
}

}  // namespace tovik::platform::linux_desktop
