/*
 * Converts text, words system errors, ties clean-up to the end of a thread and wraps registry
 * access for the Win32 backends. The registry writers report failures through system_error_text,
 * which itself relies on utf8_of. ensure_com_on_this_thread hands its CoUninitialize to
 * at_thread_end, so a thread leaves COM after the clean-up jobs registered later have run.
 */
#include "platform/windows/win32_util.h"

#include <objbase.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

namespace tovik::platform::windows_desktop {

std::wstring wide_of(std::string_view utf8) {
    if (utf8.empty()) return {};
    // The first call only measures and the second fills. The length is passed explicitly, so no
    // terminator is counted: the two bytes C3 A9 give n = 1.
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string utf8_of(std::wstring_view wide) {
    if (wide.empty()) return {};
    // The same two steps in reverse: the single unit 00E9 gives n = 2. The last two arguments must
    // be null for CP_UTF8, or the call fails.
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
    return out;
}

bool is_utf8(std::string_view bytes) {
    // Windows rejects a zero length, so empty text needs its own answer here.
    if (bytes.empty()) return true;
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), nullptr,
                               0) > 0;
}

std::string system_error_text(std::uint32_t code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the buffer argument is really the address of a pointer, hence the cast,
    // and LocalFree must release the result. IGNORE_INSERTS leaves marks such as %1 alone, since
    // no arguments are given to fill them.
    DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (n > 0 && buffer) text = utf8_of(std::wstring_view(buffer, n));
    if (buffer) LocalFree(buffer);
    // "Access is denied." followed by a line break becomes "Access is denied", ready to go inside
    // a longer message. Line breaks further in become spaces below.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    if (text.empty()) {
        char hex[32];
        std::snprintf(hex, sizeof hex, "error 0x%08lx", static_cast<unsigned long>(code));
        text = hex;
    }
    return text;
}

// Call it straight after the failure, before another Win32 call replaces the thread's last error.
std::string last_error_text() { return system_error_text(GetLastError()); }

namespace {

using ThreadEndJobs = std::vector<std::function<void()>>;

void WINAPI run_thread_end_jobs(void* data) {
    auto* jobs = static_cast<ThreadEndJobs*>(data);
    if (!jobs) return;
    while (!jobs->empty()) {
        // Taken from the back, so the newest job runs first: interfaces registered after COM was
        // joined are released before CoUninitialize runs.
        const std::function<void()> job = std::move(jobs->back());
        jobs->pop_back();
        job();
    }
    delete jobs;
}

}  // namespace

void at_thread_end(std::function<void()> job) {
    // One slot serves the whole process, while the value in it, the job list, is separate for each
    // thread.
    static const DWORD slot = FlsAlloc(run_thread_end_jobs);
    if (slot == FLS_OUT_OF_INDEXES) return;
    auto* jobs = static_cast<ThreadEndJobs*>(FlsGetValue(slot));
    if (!jobs) {
        jobs = new ThreadEndJobs;
        if (!FlsSetValue(slot, jobs)) {
            delete jobs;
            return;
        }
    }
    jobs->push_back(std::move(job));
}

void ensure_com_on_this_thread() {
    thread_local bool joined = false;
    if (joined) return;
    // Set before the attempt, so a failure isn't tried again on this thread.
    joined = true;
    // Only a successful join is paired with CoUninitialize. On a thread already in a
    // single-threaded apartment the call fails, and leaving then would undo somebody else's join.
    if (SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) at_thread_end([] { CoUninitialize(); });
}

void name_this_thread(const wchar_t* name) {
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    // Looked up once and kept; where the function doesn't exist, the pointer is null and the name
    // is dropped.
    static const auto set = reinterpret_cast<SetDescription>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (set) set(GetCurrentThread(), name);
}

namespace {

std::optional<std::vector<std::uint8_t>> reg_read(HKEY root, const wchar_t* subkey, const wchar_t* name, DWORD flags,
                                                  std::size_t max_bytes) {
    std::vector<std::uint8_t> buffer(max_bytes);
    // Goes in as the capacity and comes back as the bytes read. A value that doesn't fit fails the
    // call, so it is never returned cut short.
    DWORD size = static_cast<DWORD>(buffer.size());
    LSTATUS status = RegGetValueW(root, subkey, name, flags, nullptr, buffer.empty() ? nullptr : buffer.data(), &size);
    if (status != ERROR_SUCCESS) return std::nullopt;
    buffer.resize(size);
    return buffer;
}

}  // namespace

std::optional<std::wstring> reg_read_string(HKEY root, const wchar_t* subkey, const wchar_t* name,
                                            std::size_t max_units) {
    // NOEXPAND keeps references such as %PATH% as written, and RegGetValueW requires it when
    // REG_EXPAND_SZ is accepted this way.
    auto bytes =
        reg_read(root, subkey, name, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, max_units * sizeof(wchar_t));
    if (!bytes) return std::nullopt;
    // The data includes its terminator: "abc" arrives as 8 bytes, so 4 units, and the loop below
    // cuts it back to 3.
    std::wstring text(bytes->size() / sizeof(wchar_t), L'\0');
    if (!text.empty()) std::memcpy(text.data(), bytes->data(), text.size() * sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    return text;
}

std::optional<DWORD> reg_read_dword(HKEY root, const wchar_t* subkey, const wchar_t* name) {
    DWORD value = 0;
    DWORD size = sizeof value;
    if (RegGetValueW(root, subkey, name, RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

std::optional<std::vector<std::uint8_t>> reg_read_binary(HKEY root, const wchar_t* subkey, const wchar_t* name,
                                                         std::size_t max_bytes) {
    return reg_read(root, subkey, name, RRF_RT_REG_BINARY, max_bytes);
}

std::expected<void, std::string> reg_write(HKEY root, const wchar_t* subkey, const wchar_t* name, DWORD type,
                                           const void* data, DWORD size) {
    HKEY key = nullptr;
    // Opens the key if it exists and creates it otherwise, asking only for the right to set
    // values.
    LSTATUS status = RegCreateKeyExW(root, subkey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return std::unexpected(system_error_text(static_cast<std::uint32_t>(status)));
    status = RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size);
    // Closed before the status is looked at, so a failed write doesn't leak the key.
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return std::unexpected(system_error_text(static_cast<std::uint32_t>(status)));
    return {};
}

std::expected<void, std::string> reg_delete_value(HKEY root, const wchar_t* subkey, const wchar_t* name) {
    LSTATUS status = RegDeleteKeyValueW(root, subkey, name);
    // The value being gone is the result wanted, so deleting twice succeeds both times.
    if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND) return {};
    return std::unexpected(system_error_text(static_cast<std::uint32_t>(status)));
}

}  // namespace tovik::platform::windows_desktop
