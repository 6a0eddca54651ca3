/*
 * Writes, checks, reads back and removes the desktop entry that starts the program at login. The
 * free functions work on text alone: desktop_entry_text builds the entry from arguments passed
 * through desktop_exec_arg, and desktop_entry_switched_off parses one. The class methods ask
 * entry_path for the location on each call and keep no state but the optional executable, so the
 * registration itself lives in the file on disk.
 */
#include "platform/linux/autostart_xdg.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/files.h"
#include "core/text.h"
#include "platform/linux/folders_xdg.h"

namespace tovik::platform::linux_desktop {

namespace fs = std::filesystem;

namespace {

// Characters that force quotes around an argument. "%" is not among them, because doubling it in
// the second pass of desktop_exec_arg is enough.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

std::string no_folder_text() { return "couldn't find the autostart folder (HOME is not set)"; }

}  // namespace

std::string desktop_exec_arg(std::string_view arg) {
    // First the Exec quoting rules.
    std::string quoted;
    // An empty argument must become "" or it would vanish between the spaces of the Exec line.
    if (arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos) {
        quoted += '"';
        for (char c : arg) {
            // The two passes add up: a$b becomes "a\$b" here and "a\\$b" in the file. A reader
            // undoes them in the reverse order, so the passes can't be swapped.
            if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
            quoted += c;
        }
        quoted += '"';
    } else {
        quoted = arg;
    }
    // Then the string-value escapes and the field-code escape.
    std::string out;
    for (char c : quoted) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '%':
                out += "%%";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string desktop_entry_text(const fs::path& executable, const std::vector<std::string>& args) {
    std::string exec = desktop_exec_arg(executable.string());
    // The separating space is added outside the quoting, so a space inside an argument stays part
    // of that argument.
    for (const auto& a : args) exec += " " + desktop_exec_arg(a);
    // TryExec is a plain string value: only the string escapes.
    std::string try_exec;
    for (char c : executable.string()) {
        switch (c) {
            case '\\':
                try_exec += "\\\\";
                break;
            case '\n':
                try_exec += "\\n";
                break;
            case '\t':
                try_exec += "\\t";
                break;
            case '\r':
                try_exec += "\\r";
                break;
            default:
                try_exec += c;
        }
    }
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Tovik\n"
           "TryExec=" +
           try_exec +
           "\n"
           "Exec=" +
           exec +
           "\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool desktop_entry_switched_off(std::string_view text) {
    bool in_entry = false;
    // Sticky: once one key has switched the entry off, a later Hidden=false does not switch it on
    // again.
    bool off = false;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = core::trim_line_blanks(text.substr(0, end));
        // A last line without a line break is still parsed; text then becomes empty and ends the
        // loop.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // Keys count only under this group, so a Hidden=true below another header is ignored.
            in_entry = line == "[Desktop Entry]";
            continue;
        }
        if (!in_entry) continue;
        auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = core::trim_line_blanks(line.substr(0, eq));
        std::string_view value = core::trim_line_blanks(line.substr(eq + 1));
        if (key == "Hidden" && value == "true") off = true;
        if (key == "X-GNOME-Autostart-enabled" && value == "false") off = true;
    }
    return off;
}

XdgAutostart::XdgAutostart(std::optional<fs::path> executable) : executable_(std::move(executable)) {}

std::optional<fs::path> XdgAutostart::entry_path() {
    auto config = config_home();
    if (!config) return std::nullopt;
    return *config / "autostart" / "tovik.desktop";
}

std::expected<bool, std::string> XdgAutostart::is_registered() {
    auto path = entry_path();
    if (!path) return std::unexpected(no_folder_text());
    struct stat st {};
    if (::stat(path->c_str(), &st) != 0) {
        // A missing folder, or a plain file where a folder should be, means not registered rather
        // than an error. A dangling symlink also lands here, since stat follows links.
        if (errno == ENOENT || errno == ENOTDIR) return false;
        return std::unexpected("couldn't check tovik.desktop: " + core::os_error_text(errno));
    }
    return S_ISREG(st.st_mode);
}

std::expected<void, std::string> XdgAutostart::enable(const std::vector<std::string>& args) {
    auto path = entry_path();
    if (!path) return std::unexpected(no_folder_text());
    fs::path exe;
    if (executable_) {
        exe = *executable_;
    } else {
        // The link's target is written rather than /proc/self/exe itself, which would name
        // whichever process reads the entry.
        std::error_code ec;
        exe = fs::read_symlink("/proc/self/exe", ec);
        if (ec) return std::unexpected("couldn't find Tovik's own program file: " + core::os_error_text(ec.value()));
    }
    std::error_code ec;
    // A folder that already exists sets no error, so repeated calls to enable pass through here.
    fs::create_directories(path->parent_path(), ec);
    if (ec) return std::unexpected("couldn't make the autostart folder: " + core::os_error_text(ec.value()));
    auto written = core::write_file(*path, desktop_entry_text(exe, args), 0644);
    if (!written) return std::unexpected("couldn't write tovik.desktop: " + written.error());
    return {};
}

std::expected<void, std::string> XdgAutostart::disable() {
    auto path = entry_path();
    if (!path) return std::unexpected(no_folder_text());
    // An entry that is already gone is the wanted result, so these two errors count as success.
    if (::unlink(path->c_str()) != 0 && errno != ENOENT && errno != ENOTDIR)
        return std::unexpected("couldn't remove tovik.desktop: " + core::os_error_text(errno));
    return {};
}

std::optional<bool> XdgAutostart::switched_off_by_user() {
    auto path = entry_path();
    if (!path) return std::nullopt;
    auto text = core::read_file(*path, 64 * 1024);
    // No answer is kept apart from false: without a readable entry there is nothing that says on
    // or off.
    if (!text) return std::nullopt;
    return desktop_entry_switched_off(*text);
}

}  // namespace tovik::platform::linux_desktop
