/*
 * Keeps the login entry of the current user as a command line in the registry's Run key. The
 * constructor settles the program's path, enable() builds the quoted command line from it and
 * writes it before the Startup-apps switch, and the two queries read those values separately: one
 * tells whether the entry exists, the other whether the user turned it off. No state besides the
 * path is kept, so each call sees the registry as it is.
 */
#include "platform/windows/autostart_run_key.h"

#include <array>

#include "platform/windows/win32_util.h"

namespace tovik::platform::windows_desktop {

namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kApprovedKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
constexpr wchar_t kValueName[] = L"Tovik";
constexpr std::size_t kApprovedBytes = 12;

void append_argument(std::wstring& out, const std::wstring& arg) {
    // An empty argument must be quoted too, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) {
        out += arg;
        return;
    }
    out += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count as escapes only before a quote: one backslash and a quote become three
        // backslashes and the quote, while C:\a b keeps its single one.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    out += L'"';
}

std::wstring this_program() {
    std::wstring path(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // A path that doesn't fit returns the full buffer size and a failure returns 0; both give an
    // empty path, which enable() refuses.
    path.resize(n < path.size() ? n : 0);
    return path;
}

}  // namespace

std::wstring run_command_line(const std::wstring& program, const std::vector<std::string>& args) {
    std::wstring line;
    append_argument(line, program);
    for (const auto& arg : args) {
        line += L' ';
        append_argument(line, wide_of(arg));
    }
    return line;
}

RunKeyAutostart::RunKeyAutostart(std::wstring program) : program_(program.empty() ? this_program() : std::move(program)) {}

std::expected<bool, std::string> RunKeyAutostart::is_registered() {
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &key);
    if (status == ERROR_FILE_NOT_FOUND) return false;
    if (status != ERROR_SUCCESS) return std::unexpected(system_error_text(static_cast<std::uint32_t>(status)));
    // Only the value's presence is asked for, so an entry with another path or other arguments
    // also counts as registered.
    status = RegQueryValueExW(key, kValueName, nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(key);
    if (status == ERROR_FILE_NOT_FOUND) return false;
    if (status != ERROR_SUCCESS) return std::unexpected(system_error_text(static_cast<std::uint32_t>(status)));
    return true;
}

std::expected<void, std::string> RunKeyAutostart::enable(const std::vector<std::string>& args) {
    if (program_.empty()) return std::unexpected(std::string("this program's path can't be read"));
    const std::wstring line = run_command_line(program_, args);
    // The size is in bytes and includes the terminating zero, as REG_SZ data should.
    auto written = reg_write(HKEY_CURRENT_USER, kRunKey, kValueName, REG_SZ, line.c_str(),
                             static_cast<DWORD>((line.size() + 1) * sizeof(wchar_t)));
    if (!written) return written;
    std::array<std::uint8_t, kApprovedBytes> on{0x02};
    return reg_write(HKEY_CURRENT_USER, kApprovedKey, kValueName, REG_BINARY, on.data(), static_cast<DWORD>(on.size()));
}

std::expected<void, std::string> RunKeyAutostart::disable() {
    return reg_delete_value(HKEY_CURRENT_USER, kRunKey, kValueName);
}

std::optional<bool> RunKeyAutostart::switched_off_by_user() {
    std::vector<std::uint8_t> buffer(kApprovedBytes);
    DWORD size = static_cast<DWORD>(buffer.size());
    LSTATUS status =
        RegGetValueW(HKEY_CURRENT_USER, kApprovedKey, kValueName, RRF_RT_REG_BINARY, nullptr, buffer.data(), &size);
    if (status == ERROR_FILE_NOT_FOUND || status == ERROR_MORE_DATA) return false;
    if (status != ERROR_SUCCESS) return std::nullopt;
    if (size == 0) return false;
    // 0x03 has bit 0 set and reads as off; the 0x02 that enable() writes reads as on.
    return (buffer[0] & 0x01) != 0;
}

}  // namespace tovik::platform::windows_desktop
