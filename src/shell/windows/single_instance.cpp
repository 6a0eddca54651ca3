// Single instance on Windows: the first start holds the named mutex "{identifier}-sim" and a message
// window of class "{identifier}-sic", titled "{identifier}-siw", served by a thread "instance"; a later
// start finds that window, lets its process come to the front and hands it its arguments (WM_COPYDATA,
// framed as on Linux). The data folder is claimed by a lock on "tovik.lock" in it.
#include <windows.h>

#include <chrono>
#include <future>
#include <thread>

#include "core/tasks.h"
#include "platform/windows/win32_util.h"
#include "shell/instance_message.h"
#include "shell/single_instance.h"

namespace tovik::shell {

namespace {

using platform::windows_desktop::wide_of;

// Marks our hand-over among the WM_COPYDATA a window may get.
constexpr ULONG_PTR kArgumentsTag = 0x546F766B;  // "Tovk"
constexpr auto kAnswerLimit = std::chrono::seconds(10);

struct Names {
    std::wstring mutex, window_class, title;
};

Names names_of(std::string_view identifier) {
    const std::wstring id = wide_of(identifier);
    return {id + L"-sim", id + L"-sic", id + L"-siw"};
}

struct Listener {
    std::function<void(std::vector<std::string>)> on_message;
};

LRESULT CALLBACK instance_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* listener = reinterpret_cast<Listener*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_COPYDATA && listener) {
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
        if (data->dwData != kArgumentsTag || data->cbData < kFrameHeaderBytes) return FALSE;
        const std::string_view frame(static_cast<const char*>(data->lpData), data->cbData);
        auto length = frame_body_length(frame.substr(0, kFrameHeaderBytes));
        if (!length || *length != frame.size() - kFrameHeaderBytes) return FALSE;
        auto args = decode_instance_message(frame.substr(kFrameHeaderBytes));
        if (!args) return FALSE;
        listener->on_message(std::move(*args));
        return TRUE;
    }
    (void)wparam;
    return DefWindowProcW(window, message, wparam, lparam);
}

// Hands the arguments to the running instance's window, waiting for the window while it is still being
// made; false when no window took them within the limit.
bool send_to_running(const Names& names, const std::vector<std::string>& args) {
    const std::string frame = encode_instance_message(args);
    const auto deadline = std::chrono::steady_clock::now() + kAnswerLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        HWND window = FindWindowExW(HWND_MESSAGE, nullptr, names.window_class.c_str(), names.title.c_str());
        if (window) {
            DWORD process = 0;
            GetWindowThreadProcessId(window, &process);
            // The running instance may bring its window to the front: this start had the user's click.
            if (process) AllowSetForegroundWindow(process);
            COPYDATASTRUCT data{kArgumentsTag, static_cast<DWORD>(frame.size()), const_cast<char*>(frame.data())};
            DWORD_PTR taken = FALSE;
            if (SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG,
                                    static_cast<UINT>(std::chrono::milliseconds(kAnswerLimit).count()), &taken) &&
                taken == TRUE)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

}  // namespace

std::expected<InstanceRole, std::string> claim_single_instance(
    std::string_view identifier, const std::vector<std::string>& args,
    std::function<void(std::vector<std::string>)> on_message) {
    const Names names = names_of(identifier);
    HANDLE mutex = CreateMutexW(nullptr, FALSE, names.mutex.c_str());
    if (!mutex)
        return std::unexpected("the instance mutex can't be made (" + platform::windows_desktop::last_error_text() +
                               ")");
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        if (!fits_instance_message(args)) return InstanceRole::TooLong;
        return send_to_running(names, args) ? InstanceRole::HandedOver : InstanceRole::NoAnswer;
    }
    // The mutex stays held for the life of the process. The window is served on a thread of its own,
    // so a hand-over never waits on the main loop.
    auto made = std::make_shared<std::promise<std::string>>();
    auto ready = made->get_future();
    auto started = core::start_detached("instance", [names, made, on_message = std::move(on_message)] {
        WNDCLASSEXW kind{};
        kind.cbSize = sizeof kind;
        kind.lpfnWndProc = instance_procedure;
        kind.hInstance = GetModuleHandleW(nullptr);
        kind.lpszClassName = names.window_class.c_str();
        RegisterClassExW(&kind);
        auto* listener = new Listener{on_message};  // lives with the process
        HWND window = CreateWindowExW(0, names.window_class.c_str(), names.title.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE,
                                      nullptr, GetModuleHandleW(nullptr), listener);
        made->set_value(window ? std::string() : platform::windows_desktop::last_error_text());
        if (!window) return;
        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    });
    if (!started) return std::unexpected(started.error());
    if (const std::string failed = ready.get(); !failed.empty())
        return std::unexpected("the instance window can't be made (" + failed + ")");
    return InstanceRole::First;
}

std::expected<bool, std::string> hand_to_running_instance(std::string_view identifier,
                                                          const std::vector<std::string>& args) {
    const Names names = names_of(identifier);
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, names.mutex.c_str());
    if (!mutex) return false;
    CloseHandle(mutex);
    if (!fits_instance_message(args)) return std::unexpected(std::string("the arguments are too long to hand over"));
    if (!send_to_running(names, args)) return std::unexpected(std::string("the running Tovik didn't take them"));
    return true;
}

std::expected<bool, std::string> claim_data_folder(const std::filesystem::path& data_folder) {
    const std::filesystem::path file = data_folder / "tovik.lock";
    HANDLE lock = CreateFileW(file.wstring().c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (lock == INVALID_HANDLE_VALUE)
        return std::unexpected("can't open " + file.string() + " (" + platform::windows_desktop::last_error_text() +
                               ")");
    OVERLAPPED at{};
    if (!LockFileEx(lock, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD error = GetLastError();
        CloseHandle(lock);
        if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return false;
        return std::unexpected("can't lock " + file.string() + " (" +
                               platform::windows_desktop::system_error_text(error) + ")");
    }
    // Held, with its handle, until the process ends.
    return true;
}

}  // namespace tovik::shell
