#include "platform/fake/fakes.h"

namespace tovik::platform::fake {

std::vector<std::string> FakeLauncher::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::expected<void, std::string> FakeLauncher::record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    if (fail_with) return std::unexpected(*fail_with);
    return {};
}

std::expected<void, std::string> FakeLauncher::open_url(std::string_view url) {
    return record("open_url " + std::string(url));
}

std::expected<void, std::string> FakeLauncher::show_file(const std::filesystem::path& file) {
    return record("show_file " + file.string());
}

std::expected<void, std::string> FakeLauncher::open_folder(const std::filesystem::path& folder) {
    return record("open_folder " + folder.string());
}

std::expected<void, std::string> FakeLauncher::open_settings_page(SettingsPage page) {
    switch (page) {
        case SettingsPage::Sound: return record("open_settings_page sound");
        case SettingsPage::Microphone: return record("open_settings_page microphone");
        case SettingsPage::StartupApps: return record("open_settings_page startupapps");
    }
    return record("open_settings_page ?");
}

std::expected<void, std::string> FakeAutostart::enable(const std::vector<std::string>& args) {
    std::string call = "enable";
    for (const auto& a : args) call += " " + a;
    calls.push_back(call);
    if (fail_with) return std::unexpected(*fail_with);
    registered = true;
    return {};
}

std::expected<void, std::string> FakeAutostart::disable() {
    calls.push_back("disable");
    if (fail_with) return std::unexpected(*fail_with);
    registered = false;
    return {};
}

Elevation FakeForeground::process_elevation(int pid) {
    elevation_asked.push_back(pid);
    auto it = elevation.find(pid);
    return it == elevation.end() ? Elevation::No : it->second;
}

std::optional<FocusedControl> FakeFocusReader::focused_control(int pid) {
    asked.push_back(pid);
    return control;
}

std::vector<std::string> FakeClipboard::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::expected<std::optional<std::string>, std::string> FakeClipboard::read_text() {
    std::lock_guard lock(mutex_);
    calls_.push_back("read");
    if (fail_read) return std::unexpected(*fail_read);
    return text;
}

std::expected<void, std::string> FakeClipboard::set_text(const std::string& new_text) {
    std::lock_guard lock(mutex_);
    calls_.push_back("set " + new_text);
    if (fail_set) return std::unexpected(*fail_set);
    text = new_text;
    return {};
}

bool FakeClipboard::wait_until_read(std::chrono::milliseconds) {
    {
        std::lock_guard lock(mutex_);
        calls_.push_back("wait");
    }
    if (during_wait) during_wait(*this);
    return read_by_other;
}

std::expected<void, std::string> FakeInput::send_keys(std::span<const KeyEvent> events) {
    std::string batch;
    for (const auto& e : events) {
        if (!batch.empty()) batch += ' ';
        batch += std::to_string(e.vk) + (e.up ? ":up" : ":down");
    }
    batches.push_back(batch);
    if (fail_with) return std::unexpected(*fail_with);
    return {};
}

}  // namespace tovik::platform::fake
