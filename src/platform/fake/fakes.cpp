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

}  // namespace tovik::platform::fake

namespace tovik::platform::fake {

std::vector<std::string> FakeCredentials::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::expected<std::optional<std::string>, std::string> FakeCredentials::read(std::string_view service,
                                                                             std::string_view user) {
    std::lock_guard lock(mutex_);
    calls_.push_back("read " + std::string(service) + " " + std::string(user));
    if (fail_with) return std::unexpected(*fail_with);
    const auto found = secrets.find({std::string(service), std::string(user)});
    if (found == secrets.end()) return std::optional<std::string>();
    return std::optional<std::string>(found->second);
}

std::expected<void, std::string> FakeCredentials::write(std::string_view service, std::string_view user,
                                                        std::string_view secret) {
    std::lock_guard lock(mutex_);
    calls_.push_back("write " + std::string(service) + " " + std::string(user));
    if (fail_with) return std::unexpected(*fail_with);
    secrets[{std::string(service), std::string(user)}] = std::string(secret);
    return {};
}

std::expected<void, std::string> FakeCredentials::remove(std::string_view service, std::string_view user) {
    std::lock_guard lock(mutex_);
    calls_.push_back("remove " + std::string(service) + " " + std::string(user));
    if (fail_with) return std::unexpected(*fail_with);
    secrets.erase({std::string(service), std::string(user)});
    return {};
}

}  // namespace tovik::platform::fake
