// Scripted fakes of every platform facility. Each records its calls and answers as scripted.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tovik::platform::fake {

class FakeFolders : public Folders {
public:
    std::optional<std::filesystem::path> app_data_path;
    std::optional<std::filesystem::path> downloads_path;
    std::optional<std::filesystem::path> app_data() override { return app_data_path; }
    std::optional<std::filesystem::path> downloads() override { return downloads_path; }
};

// Records calls as "open_url <url>", "show_file <path>", "open_folder <path>".
class FakeLauncher : public Launcher {
public:
    std::optional<std::string> fail_with;  // every call fails with this text when set
    std::vector<std::string> calls() const;

    std::expected<void, std::string> open_url(std::string_view url) override;
    std::expected<void, std::string> show_file(const std::filesystem::path& file) override;
    std::expected<void, std::string> open_folder(const std::filesystem::path& folder) override;
    // Records "open_settings_page sound|microphone|startupapps".
    std::expected<void, std::string> open_settings_page(SettingsPage page) override;
    // Records "start_installer {path} {args...}".
    std::expected<void, std::string> start_installer(const std::filesystem::path& installer,
                                                     const std::vector<std::string>& args) override;
    // Records "install_package {path}"; fails with `install_fails` when set (else `fail_with`, Failed).
    std::expected<void, InstallFailure> install_package(const std::filesystem::path& package) override;
    bool install_asks_password() const override { return asks_password; }
    std::optional<InstallFailure> install_fails;
    bool asks_password = false;
    // Records "replace_process {path}"; returns (it can't replace the test).
    std::expected<void, std::string> replace_process(const std::filesystem::path& program) override;

private:
    std::expected<void, std::string> record(std::string call);
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

class FakeAutostart : public Autostart {
public:
    std::expected<bool, std::string> registered = false;
    std::optional<bool> user_switched_off;
    std::optional<std::string> fail_with;  // enable and disable fail with this text when set
    std::vector<std::string> calls;        // "enable <args>", "disable"

    std::expected<bool, std::string> is_registered() override { return registered; }
    std::expected<void, std::string> enable(const std::vector<std::string>& args) override;
    std::expected<void, std::string> disable() override;
    std::optional<bool> switched_off_by_user() override { return user_switched_off; }
};

// Scripted capture: opening takes the named device (or default_device for ""), answers open_failure when
// set, and delivers script_on_open to the sink at once; feed() and fail_stream() deliver later chunks and
// stream errors to the open stream as the audio library's thread would. Thread-safe.
class FakeAudio : public Audio {
public:
    std::expected<std::vector<std::string>, AudioError> devices = std::vector<std::string>{};
    std::optional<std::string> default_device;
    bool blocked = false;
    std::optional<AudioError> open_failure;
    std::uint32_t rate = 16000;
    std::uint32_t channels = 1;
    std::vector<std::vector<float>> script_on_open;  // interleaved chunks

    std::expected<std::vector<std::string>, AudioError> input_device_names() override;
    std::optional<std::string> default_input_name() override;
    std::expected<std::unique_ptr<CaptureStream>, AudioError> open_capture(const std::string& device,
                                                                           std::shared_ptr<CaptureSink> sink) override;
    bool mic_blocked_by_privacy() override { return blocked; }

    // Delivers one interleaved chunk to the open stream; false when none is open.
    bool feed(const std::vector<float>& interleaved);
    // Reports a stream error to the open stream; false when none is open.
    bool fail_stream(const AudioError& error);
    std::vector<std::string> opened() const;  // the device asked for at each open ("" = default)
    int open_streams() const;

    // Changes the devices from another thread (the device watcher's tests).
    void set_devices(std::expected<std::vector<std::string>, AudioError> list, std::optional<std::string> def);

private:
    friend class FakeCaptureStream;
    mutable std::mutex mutex_;
    std::shared_ptr<CaptureSink> sink_;
    int open_ = 0;
    std::vector<std::string> opened_;
};

// Key transitions come from the test: press() runs the hook's handler as the keyboard thread would.
class FakeKeyboard : public Keyboard {
public:
    std::optional<std::string> start_error;  // run() fails with this text when set

    std::expected<void, std::string> run(KeyHandler on_key, SwallowQuery swallow) override;
    void stop() override;
    void refresh_swallowing() override;

    // Waits until run() has its handler; false after `timeout`.
    bool wait_running(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Delivers one transition; returns the handler's swallow answer (false when not running).
    bool press(std::uint32_t vk, bool down, bool injected = false);
    // The keys the hook asked to reserve at the last refresh.
    std::vector<std::uint32_t> swallowed() const;
    int refreshes() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    KeyHandler handler_;
    SwallowQuery swallow_;
    std::vector<std::uint32_t> swallowed_;
    int refreshes_ = 0;
    bool running_ = false;
    bool stop_ = false;
};

// The window in front and process rights, as scripted.
class FakeForeground : public Foreground {
public:
    ForegroundWindow front;
    Elevation self = Elevation::No;
    std::map<int, Elevation> elevation;         // by pid; a pid not listed is No
    std::vector<int> elevation_asked;           // pids asked about, in order
    PasteKeys keys = PasteKeys::CtrlV;          // the paste keys of every window
    std::vector<std::string> paste_keys_asked;  // "<window class> <role>" per question

    ForegroundWindow window() override { return front; }
    PasteKeys paste_keys(const ForegroundWindow& window, std::string_view focused_role) override {
        paste_keys_asked.push_back(window.window_class + " " + std::string(focused_role));
        return keys;
    }
    Elevation process_elevation(int pid) override;
    Elevation self_elevation() override { return self; }
};

// The focused control, as scripted; records the pids asked about.
class FakeFocusReader : public FocusReader {
public:
    std::optional<FocusedControl> control;
    std::optional<ScreenRect> caret;
    std::vector<int> asked;
    int watched = 0;  // calls of watch()

    void watch() override { ++watched; }
    std::optional<FocusedControl> focused_control(int pid) override;
    std::optional<ScreenRect> window_caret() override { return caret; }
};

// An in-memory clipboard. Records "read", "set <text>" and "wait"; fails as scripted.
class FakeClipboard : public Clipboard {
public:
    std::optional<std::string> text;       // what the clipboard holds; none: no text
    std::optional<std::string> fail_read;  // read_text fails with this when set
    std::optional<std::string> fail_set;   // set_text fails with this when set
    bool read_by_other = true;             // what wait_until_read answers
    // Runs at the start of wait_until_read: stands for another program changing the clipboard meanwhile.
    std::function<void(FakeClipboard&)> during_wait;

    std::vector<std::string> calls() const;
    std::expected<std::optional<std::string>, std::string> read_text() override;
    std::expected<void, std::string> set_text(const std::string& text) override;
    bool wait_until_read(std::chrono::milliseconds limit) override;
    // Recorded as "set-rendered <text>" and "hand-over".
    std::expected<void, std::string> set_text_rendered(const std::string& text) override;
    void hand_over() override;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// Records each batch of key events as "vk:down|up" texts joined by blanks, e.g. "17:down 86:down 86:up 17:up".
class FakeInput : public Input {
public:
    std::optional<std::string> fail_with;
    std::vector<std::string> batches;
    std::expected<void, std::string> send_keys(std::span<const KeyEvent> events) override;
};

// Secrets in memory, keyed by service and user. Records calls as "read <service> <user>",
// "write <service> <user>" (never the secret) and "remove <service> <user>".
class FakeCredentials : public Credentials {
public:
    std::optional<std::string> fail_with;  // every call fails with this text when set
    std::map<std::pair<std::string, std::string>, std::string> secrets;
    std::vector<std::string> calls() const;

    std::expected<std::optional<std::string>, std::string> read(std::string_view service,
                                                                std::string_view user) override;
    std::expected<void, std::string> write(std::string_view service, std::string_view user,
                                           std::string_view secret) override;
    std::expected<void, std::string> remove(std::string_view service, std::string_view user) override;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// The session as scripted.
class FakeSession : public Session {
public:
    std::optional<std::uint64_t> idle = 0;
    bool is_locked = false;
    bool is_busy = false;
    bool saver_on = false;
    std::atomic<int> input_waits{0};  // calls of wait_for_input, which answers false at once
    std::optional<std::uint64_t> idle_seconds() override { return idle; }
    bool wait_for_input(std::chrono::milliseconds) override {
        ++input_waits;
        return false;
    }
    bool locked() override { return is_locked; }
    bool screen_saver_on() override { return saver_on; }
    bool busy() override { return is_busy; }
    // turn_accessibility_on sets it to true, or fails with `accessibility_fails` when set.
    std::optional<bool> accessibility = false;
    std::optional<std::string> accessibility_fails;
    std::optional<bool> accessibility_on() override { return accessibility; }
    std::expected<void, std::string> turn_accessibility_on() override {
        if (accessibility_fails) return std::unexpected(*accessibility_fails);
        accessibility = true;
        return {};
    }
};

// Every word is known except those in unknown_words; records each word asked.
class FakeSpell : public Spell {
public:
    std::set<std::string> unknown_words;
    std::vector<std::string> calls() const {
        std::lock_guard guard(mutex_);
        return calls_;
    }
    bool is_known_word(std::string_view word) override {
        std::lock_guard guard(mutex_);
        calls_.emplace_back(word);
        return !unknown_words.contains(std::string(word));
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// All fakes together; install() makes them the current platform.
struct FakePlatform {
    std::shared_ptr<FakeFolders> folders = std::make_shared<FakeFolders>();
    std::shared_ptr<FakeLauncher> launcher = std::make_shared<FakeLauncher>();
    std::shared_ptr<FakeAutostart> autostart = std::make_shared<FakeAutostart>();
    std::shared_ptr<FakeAudio> audio = std::make_shared<FakeAudio>();
    // Text output and the application in front.
    std::shared_ptr<FakeForeground> foreground = std::make_shared<FakeForeground>();
    std::shared_ptr<FakeFocusReader> focus = std::make_shared<FakeFocusReader>();
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    std::shared_ptr<FakeInput> input = std::make_shared<FakeInput>();

    Platform platform() const {
        Platform p{folders, launcher, autostart, audio};
        p.keyboard = keyboard;
        p.credentials = credentials;
        // Text output and the application in front.
        p.foreground = foreground;
        p.focus = focus;
        p.clipboard = clipboard;
        p.input = input;
        // The user's session.
        p.session = session;
        p.spell = spell;
        return p;
    }
    std::shared_ptr<FakeKeyboard> keyboard = std::make_shared<FakeKeyboard>();
    std::shared_ptr<FakeCredentials> credentials = std::make_shared<FakeCredentials>();
    // The user's session.
    std::shared_ptr<FakeSession> session = std::make_shared<FakeSession>();
    std::shared_ptr<FakeSpell> spell = std::make_shared<FakeSpell>();
    void install() const { platform::install(platform()); }
};

}  // namespace tovik::platform::fake
