// Scripted fakes of every platform facility. Each records its calls and answers as scripted.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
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

class FakeAudio : public Audio {
public:
    std::expected<std::vector<std::string>, std::string> devices = std::vector<std::string>{};
    bool blocked = false;
    std::expected<std::vector<std::string>, std::string> input_device_names() override { return devices; }
    bool mic_blocked_by_privacy() override { return blocked; }
};

// The window in front and process rights, as scripted.
class FakeForeground : public Foreground {
public:
    ForegroundWindow front;
    Elevation self = Elevation::No;
    std::map<int, Elevation> elevation;  // by pid; a pid not listed is No
    std::vector<int> elevation_asked;    // pids asked about, in order

    ForegroundWindow window() override { return front; }
    Elevation process_elevation(int pid) override;
    Elevation self_elevation() override { return self; }
};

// The focused control, as scripted; records the pids asked about.
class FakeFocusReader : public FocusReader {
public:
    std::optional<FocusedControl> control;
    std::optional<ScreenRect> caret;
    std::vector<int> asked;

    std::optional<FocusedControl> focused_control(int pid) override;
    std::optional<ScreenRect> system_caret() override { return caret; }
};

// An in-memory clipboard. Records "read", "set <text>" and "wait"; fails as scripted.
class FakeClipboard : public Clipboard {
public:
    std::optional<std::string> text;      // what the clipboard holds; none: no text
    std::optional<std::string> fail_read;  // read_text fails with this when set
    std::optional<std::string> fail_set;   // set_text fails with this when set
    bool read_by_other = true;             // what wait_until_read answers
    // Runs at the start of wait_until_read: stands for another program changing the clipboard meanwhile.
    std::function<void(FakeClipboard&)> during_wait;

    std::vector<std::string> calls() const;
    std::expected<std::optional<std::string>, std::string> read_text() override;
    std::expected<void, std::string> set_text(const std::string& text) override;
    bool wait_until_read(std::chrono::milliseconds limit) override;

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
        // Text output and the application in front.
        p.foreground = foreground;
        p.focus = focus;
        p.clipboard = clipboard;
        p.input = input;
        return p;
    }
    void install() const { platform::install(platform()); }
};

}  // namespace tovik::platform::fake
