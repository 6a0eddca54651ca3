// Helpers shared by the Win32 backends: UTF-8/UTF-16 text, system error texts, COM references and the
// registry reads and writes the backends make.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovik::platform::windows_desktop {

// UTF-16 of UTF-8 text; an invalid sequence becomes U+FFFD.
std::wstring wide_of(std::string_view utf8);
// UTF-8 of UTF-16 text; an unpaired surrogate becomes U+FFFD.
std::string utf8_of(std::wstring_view wide);
// Whether the bytes are well-formed UTF-8.
bool is_utf8(std::string_view bytes);

// The system's description of an error code (GetLastError or an HRESULT), one line, without its final
// full stop; "error 0x…" when the system has none.
std::string system_error_text(std::uint32_t code);
// system_error_text(GetLastError()).
std::string last_error_text();

// A COM interface pointer that is released when it goes.
template <typename T>
class ComRef {
public:
    ComRef() = default;
    explicit ComRef(T* p) : p_(p) {}
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ComRef(ComRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    ComRef& operator=(ComRef&& o) noexcept {
        if (this != &o) {
            reset();
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    ~ComRef() { reset(); }
    void reset() {
        if (p_) p_->Release();
        p_ = nullptr;
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // The slot an out-parameter fills; releases what was held.
    T** put() {
        reset();
        return &p_;
    }
    void** put_void() { return reinterpret_cast<void**>(put()); }

private:
    T* p_ = nullptr;
};

// Joins the calling thread to COM's multithreaded apartment for as long as it lives (a thread already
// joined keeps what it has). Call at the start of any call that uses COM; cheap after the first time.
void ensure_com_on_this_thread();

// Runs `job` on the calling thread when it ends, before the jobs it was given earlier (a fiber-local
// slot's callback, while the thread's memory and COM are still usable). What a thread keeps for itself
// and must release on it (COM interfaces, its apartment) is released this way: the build's thread_local
// objects may have lost their storage by the time their destructors run. A job is dropped when no slot
// can be had.
void at_thread_end(std::function<void()> job);

// Names the calling thread (SetThreadDescription, looked up at run time: Windows 10 1607 and later).
void name_this_thread(const wchar_t* name);

// Registry: HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE, a subkey path and a value name.
// A string value (REG_SZ or REG_EXPAND_SZ, not expanded) of at most `max_units` UTF-16 units; none
// when missing, of another type, too long or unreadable.
std::optional<std::wstring> reg_read_string(HKEY root, const wchar_t* subkey, const wchar_t* name,
                                            std::size_t max_units);
// A REG_DWORD value; none when missing, of another type or unreadable.
std::optional<DWORD> reg_read_dword(HKEY root, const wchar_t* subkey, const wchar_t* name);
// A REG_BINARY value of at most `max_bytes` bytes; none when missing, of another type, longer or
// unreadable.
std::optional<std::vector<std::uint8_t>> reg_read_binary(HKEY root, const wchar_t* subkey, const wchar_t* name,
                                                         std::size_t max_bytes);
// Writes a value (creating the key); error text on failure.
std::expected<void, std::string> reg_write(HKEY root, const wchar_t* subkey, const wchar_t* name, DWORD type,
                                           const void* data, DWORD size);
// Deletes a value; a missing key or value is fine.
std::expected<void, std::string> reg_delete_value(HKEY root, const wchar_t* subkey, const wchar_t* name);

}  // namespace tovik::platform::windows_desktop
