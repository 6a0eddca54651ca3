#include "platform/windows/clipboard_win32.h"

#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "platform/windows/foreground_win32.h"
#include "platform/windows/win32_util.h"

namespace tovik::platform::windows_desktop {

namespace {

constexpr int kOpenTries = 20;
constexpr DWORD kOpenRetryMs = 10;
constexpr UINT kRunJob = WM_APP + 1;
constexpr UINT kQuit = WM_APP + 2;
constexpr UINT kHandOver = WM_APP + 3;
constexpr UINT kHandOverLimitMs = 1000;

// The formats that ask clipboard history, the cloud clipboard and other clipboard monitors to leave a
// passing text alone (the pasted text, which the user's own text replaces once the target has read it).
void mark_passing() {
    for (const wchar_t* name : {L"ExcludeClipboardContentFromMonitorProcessing", L"CanIncludeInClipboardHistory",
                                L"CanUploadToCloudClipboard"}) {
        const UINT format = RegisterClipboardFormatW(name);
        HGLOBAL block = format ? GlobalAlloc(GMEM_MOVEABLE, sizeof(DWORD)) : nullptr;
        if (!block) continue;
        if (auto* p = static_cast<DWORD*>(GlobalLock(block))) {
            *p = 0;
            GlobalUnlock(block);
        }
        if (!SetClipboardData(format, block)) GlobalFree(block);
    }
}

// The process that has the clipboard open (the one asking for a rendering); 0 when it opened it without
// a window.
DWORD clipboard_opener() {
    DWORD pid = 0;
    if (HWND opener = GetOpenClipboardWindow()) GetWindowThreadProcessId(opener, &pid);
    return pid;
}

// A global memory block holding the text and its terminating zero; null when it can't be had.
HGLOBAL global_text(const std::wstring& text) {
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (!block) return nullptr;
    void* p = GlobalLock(block);
    if (!p) {
        GlobalFree(block);
        return nullptr;
    }
    std::memcpy(p, text.c_str(), bytes);
    GlobalUnlock(block);
    return block;
}

}  // namespace

struct Win32Clipboard::Impl {
    std::thread thread;
    HWND window = nullptr;
    bool started = false;

    std::mutex mutex;
    std::condition_variable changed;
    std::wstring offered;    // the text we last offered; rendered on request
    bool offering = false;   // we own the clipboard with `offered` on offer
    bool owed = false;       // `offered` is on offer and not rendered yet
    bool served = false;     // the target asked for `offered`
    bool self_read = false;  // a read of ours is under way on the clipboard thread
    DWORD target = 0;        // the process of the app in front when `offered` was set (0: none)

    Impl() {
        std::promise<HWND> made;
        auto made_future = made.get_future();
        thread = std::thread([this, &made] { loop(made); });
        window = made_future.get();
        started = window != nullptr;
    }

    ~Impl() {
        if (window) PostMessageW(window, kQuit, 0, 0);
        if (thread.joinable()) thread.join();
    }

    static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
        auto* self = reinterpret_cast<Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (self) {
            switch (msg) {
                case WM_RENDERFORMAT:
                    if (w == CF_UNICODETEXT) self->render(false);
                    return 0;
                case WM_RENDERALLFORMATS:
                case kHandOver:
                    self->render(true);
                    return 0;
                case WM_DESTROYCLIPBOARD: {
                    std::lock_guard lock(self->mutex);
                    self->offering = false;
                    self->owed = false;
                    self->changed.notify_all();
                    return 0;
                }
                case kRunJob:
                    (*reinterpret_cast<std::function<void()>*>(l))();
                    return 0;
                default:
                    break;
            }
        }
        return DefWindowProcW(hwnd, msg, w, l);
    }

    void loop(std::promise<HWND>& made) {
        static const wchar_t kClass[] = L"TovikClipboardOwner";
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = window_proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = kClass;
        RegisterClassExW(&wc);  // fails harmlessly when a second object registers it again
        HWND hwnd = CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
        if (hwnd) SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        made.set_value(hwnd);
        if (!hwnd) return;
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            if (msg.message == kQuit) {
                // Hands the text over whole (WM_RENDERALLFORMATS) while we still own the clipboard.
                DestroyWindow(hwnd);
                break;
            }
            DispatchMessageW(&msg);
        }
    }

    // Puts `offered` on the clipboard for real: inside WM_RENDERFORMAT the clipboard is already open;
    // for WM_RENDERALLFORMATS and a hand-over we open it and render only what is still owed while we
    // still own the clipboard. A rendering asked for by another process than the target's (a clipboard
    // monitor: clipboard history, a remote desktop, a clipboard manager) doesn't count as the target's
    // read; one whose asker can't be told (opened without a window) does.
    void render(bool all) {
        std::wstring text;
        {
            std::lock_guard lock(mutex);
            if (all && !owed) return;
            text = offered;
        }
        if (all) {
            if (!open()) return;
            if (GetClipboardOwner() == window) {
                if (HGLOBAL block = global_text(text); block && !SetClipboardData(CF_UNICODETEXT, block))
                    GlobalFree(block);
            }
            CloseClipboard();
            std::lock_guard lock(mutex);
            owed = false;
            return;
        }
        const DWORD asker = clipboard_opener();
        if (HGLOBAL block = global_text(text); block && !SetClipboardData(CF_UNICODETEXT, block)) GlobalFree(block);
        std::lock_guard lock(mutex);
        owed = false;
        if (!self_read && (asker == 0 || target == 0 || asker == target)) {
            served = true;
            changed.notify_all();
        }
    }

    std::expected<void, std::string> open() {
        for (int i = 0; i < kOpenTries; ++i) {
            if (OpenClipboard(window)) return {};
            Sleep(kOpenRetryMs);
        }
        return std::unexpected("the clipboard is held by another program (" + last_error_text() + ")");
    }

    // Runs the job on the clipboard thread and waits for it.
    template <typename T>
    std::expected<T, std::string> run(std::function<std::expected<T, std::string>()> job) {
        if (!started) return std::unexpected(std::string("the clipboard thread didn't start"));
        std::expected<T, std::string> result = std::unexpected(std::string("the clipboard thread didn't start"));
        std::function<void()> call = [&] { result = job(); };
        SendMessageW(window, kRunJob, 0, reinterpret_cast<LPARAM>(&call));
        return result;
    }

    std::expected<std::optional<std::string>, std::string> read_job() {
        if (auto opened = open(); !opened) return std::unexpected(opened.error());
        std::optional<std::string> text;
        {
            std::lock_guard lock(mutex);
            self_read = true;
        }
        if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
            if (const auto* p = static_cast<const wchar_t*>(GlobalLock(data))) {
                const std::size_t units = GlobalSize(data) / sizeof(wchar_t);
                text = utf8_of(std::wstring_view(p, wcsnlen(p, units)));
                GlobalUnlock(data);
            }
        }
        {
            std::lock_guard lock(mutex);
            self_read = false;
        }
        CloseClipboard();
        return text;
    }

    // Offers the text by delayed rendering (`rendered` false) or hands it over whole at once.
    std::expected<bool, std::string> set_job(const std::string& text, bool rendered) {
        const DWORD front = rendered ? 0 : app_process_of_window(GetForegroundWindow());
        if (auto opened = open(); !opened) return std::unexpected(opened.error());
        // EmptyClipboard sends WM_DESTROYCLIPBOARD to the last owner (perhaps ourselves) first.
        if (!EmptyClipboard()) {
            std::string why = last_error_text();
            CloseClipboard();
            return std::unexpected("couldn't take the clipboard (" + why + ")");
        }
        std::wstring wide = wide_of(text);
        if (rendered) {
            {
                std::lock_guard lock(mutex);
                offered.clear();
                served = false;
                offering = false;
                owed = false;
                target = 0;
            }
            HGLOBAL block = global_text(wide);
            const bool set = block && SetClipboardData(CF_UNICODETEXT, block);
            std::string why = set ? std::string() : last_error_text();
            if (block && !set) GlobalFree(block);
            CloseClipboard();
            if (!set) return std::unexpected("couldn't take the clipboard (" + why + ")");
            return true;
        }
        {
            std::lock_guard lock(mutex);
            offered = std::move(wide);
            served = false;
            offering = true;
            owed = true;
            target = front;
        }
        // No data yet: Windows asks our window when a program reads it.
        SetClipboardData(CF_UNICODETEXT, nullptr);
        mark_passing();
        CloseClipboard();
        return true;
    }
};

Win32Clipboard::Win32Clipboard() : impl_(std::make_unique<Impl>()) {}
Win32Clipboard::~Win32Clipboard() = default;

std::expected<std::optional<std::string>, std::string> Win32Clipboard::read_text() {
    Impl* impl = impl_.get();
    return impl->run<std::optional<std::string>>([impl] { return impl->read_job(); });
}

std::expected<void, std::string> Win32Clipboard::set_text(const std::string& text) {
    Impl* impl = impl_.get();
    auto set = impl->run<bool>([impl, &text] { return impl->set_job(text, false); });
    if (!set) return std::unexpected(set.error());
    return {};
}

std::expected<void, std::string> Win32Clipboard::set_text_rendered(const std::string& text) {
    Impl* impl = impl_.get();
    auto set = impl->run<bool>([impl, &text] { return impl->set_job(text, true); });
    if (!set) return std::unexpected(set.error());
    return {};
}

void Win32Clipboard::hand_over() {
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->started || !impl_->owed) return;
    }
    // A message of its own (no pointer into this frame), so a clipboard thread that answers late finds
    // nothing gone.
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(impl_->window, kHandOver, 0, 0, SMTO_BLOCK | SMTO_ABORTIFHUNG, kHandOverLimitMs, &answer);
}

bool Win32Clipboard::wait_until_read(std::chrono::milliseconds limit) {
    std::unique_lock lock(impl_->mutex);
    if (!impl_->started) return false;
    impl_->changed.wait_for(lock, limit, [&] { return impl_->served || !impl_->offering; });
    return impl_->served;
}

}  // namespace tovik::platform::windows_desktop
