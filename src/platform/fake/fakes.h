// Scripted fakes of every platform facility. Each records its calls and answers as scripted.
#pragma once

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

// All fakes together; install() makes them the current platform.
struct FakePlatform {
    std::shared_ptr<FakeFolders> folders = std::make_shared<FakeFolders>();
    std::shared_ptr<FakeLauncher> launcher = std::make_shared<FakeLauncher>();
    std::shared_ptr<FakeAutostart> autostart = std::make_shared<FakeAutostart>();
    std::shared_ptr<FakeAudio> audio = std::make_shared<FakeAudio>();
    std::shared_ptr<FakeCredentials> credentials = std::make_shared<FakeCredentials>();

    Platform platform() const { return Platform{folders, launcher, autostart, audio, credentials}; }
    void install() const { platform::install(platform()); }
};

}  // namespace tovik::platform::fake
