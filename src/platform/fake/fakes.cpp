/*
 * Answers platform calls from memory, so that tests choose each result and can read back what was
 * asked. A method that can be made to fail logs its call before it looks at the scripted failure,
 * so failed calls show up in the logs too, while stored state changes only after that check. Audio
 * and keyboard also pass control on: an opened capture leaves its sink behind for later chunks
 * until the stream is destroyed, and the keyboard's run() parks its thread while press() calls the
 * handler on the caller's thread. Where a mutex is used it isn't recursive, so callbacks made
 * under it must not come back into the same fake.
 */
#include "platform/fake/fakes.h"

namespace tovik::platform::fake {

std::vector<std::string> FakeLauncher::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

// Takes the lock itself, so callers must not hold mutex_. The log entry and the look at fail_with
// happen under one lock.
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
        case SettingsPage::Sound:
            return record("open_settings_page sound");
        case SettingsPage::Microphone:
            return record("open_settings_page microphone");
        case SettingsPage::StartupApps:
            return record("open_settings_page startupapps");
    }
    // Reached only by a value outside the three named pages; it is still logged.
    return record("open_settings_page ?");
}

std::expected<void, std::string> FakeLauncher::start_installer(const std::filesystem::path& installer,
                                                               const std::vector<std::string>& args) {
    std::string call = "start_installer " + installer.string();
    // Arguments are joined without quoting, so {"a b"} and {"a", "b"} leave the same record.
    for (const auto& a : args) call += " " + a;
    return record(call);
}

std::expected<void, InstallFailure> FakeLauncher::install_package(const std::filesystem::path& package) {
    // The result is kept instead of returned because the error types differ: a plain text from
    // record() has to be wrapped as an InstallFailure of kind Failed. With both failures scripted,
    // install_fails wins.
    auto recorded = record("install_package " + package.string());
    if (install_fails) return std::unexpected(*install_fails);
    if (!recorded) return std::unexpected(InstallFailure{InstallFailure::Kind::Failed, recorded.error()});
    return {};
}

std::expected<void, std::string> FakeLauncher::replace_process(const std::filesystem::path& program) {
    return record("replace_process " + program.string());
}

std::expected<void, std::string> FakeAutostart::enable(const std::vector<std::string>& args) {
    std::string call = "enable";
    for (const auto& a : args) call += " " + a;
    calls.push_back(call);
    if (fail_with) return std::unexpected(*fail_with);
    // Assigning a bool to the std::expected also replaces an error scripted there, so
    // is_registered() succeeds from here on.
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
    // find() instead of operator[] keeps a question about an unlisted pid from adding an entry to
    // the scripted map.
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

// Behaves like set_text, including the shared fail_set, and stores the text at once; only the
// record tells the two apart.
std::expected<void, std::string> FakeClipboard::set_text_rendered(const std::string& new_text) {
    std::lock_guard lock(mutex_);
    calls_.push_back("set-rendered " + new_text);
    if (fail_set) return std::unexpected(*fail_set);
    text = new_text;
    return {};
}

void FakeClipboard::hand_over() {
    std::lock_guard lock(mutex_);
    calls_.push_back("hand-over");
}

bool FakeClipboard::wait_until_read(std::chrono::milliseconds) {
    {
        // The lock covers the log entry only. during_wait receives this same clipboard and may
        // call set_text() or read_text(), which lock mutex_ again. The time limit is ignored, so
        // no real waiting happens here.
        std::lock_guard lock(mutex_);
        calls_.push_back("wait");
    }
    if (during_wait) during_wait(*this);
    return read_by_other;
}

std::expected<void, std::string> FakeInput::send_keys(std::span<const KeyEvent> events) {
    // An empty span still adds an empty batch, so the size of batches equals the number of calls.
    std::string batch;
    for (const auto& e : events) {
        if (!batch.empty()) batch += ' ';
        batch += std::to_string(e.vk) + (e.up ? ":up" : ":down");
    }
    batches.push_back(batch);
    if (fail_with) return std::unexpected(*fail_with);
    return {};
}

// Its lifetime is the open state of a capture: open_capture() raises the count, the destructor
// lowers it. The constructor runs while open_capture() holds the mutex and so must not lock. The
// FakeAudio is held by reference and has to outlive the stream.
class FakeCaptureStream : public CaptureStream {
public:
    FakeCaptureStream(FakeAudio& audio, std::string name, std::uint32_t rate)
        : audio_(audio), name_(std::move(name)), rate_(rate) {}
    // Taking the mutex makes destruction wait for a feed() in progress; afterwards feed() finds no
    // sink and answers false.
    ~FakeCaptureStream() override {
        std::lock_guard lock(audio_.mutex_);
        audio_.sink_.reset();
        --audio_.open_;
    }
    std::string device_name() const override { return name_; }
    std::uint32_t rate() const override { return rate_; }

private:
    FakeAudio& audio_;
    std::string name_;
    std::uint32_t rate_;
};

std::expected<std::vector<std::string>, AudioError> FakeAudio::input_device_names() {
    std::lock_guard lock(mutex_);
    return devices;
}

std::optional<std::string> FakeAudio::default_input_name() {
    std::lock_guard lock(mutex_);
    return default_device;
}

void FakeAudio::set_devices(std::expected<std::vector<std::string>, AudioError> list, std::optional<std::string> def) {
    std::lock_guard lock(mutex_);
    devices = std::move(list);
    default_device = std::move(def);
}

std::expected<std::unique_ptr<CaptureStream>, AudioError> FakeAudio::open_capture(const std::string& device,
                                                                                  std::shared_ptr<CaptureSink> sink) {
    std::unique_lock lock(mutex_);
    // Logs the device as asked, before the default is filled in and before any failure, so failed
    // opens are listed as well.
    opened_.push_back(device);
    if (open_failure) return std::unexpected(*open_failure);
    std::string name = device;
    if (name.empty()) {
        if (!default_device)
            return std::unexpected(AudioError{AudioError::Kind::NoDevice, std::string(kNoMicrophoneText)});
        name = *default_device;
    }
    // Past the failure exits, so a failed open leaves the sink and the count untouched. There is
    // one sink slot, and a new open replaces what it held.
    sink_ = sink;
    ++open_;
    auto stream = std::make_unique<FakeCaptureStream>(*this, name, rate);
    // The script and channel count are copied under the lock and delivered after it is released,
    // so the sink may call back into this object. These chunks arrive before open_capture()
    // returns, when the caller doesn't have the stream yet.
    auto script = script_on_open;
    auto ch = channels;
    lock.unlock();
    for (const auto& chunk : script) sink->on_samples(chunk, ch);
    return stream;
}

bool FakeAudio::feed(const std::vector<float>& interleaved) {
    std::lock_guard lock(mutex_);
    if (!sink_) return false;
    // Delivered with the mutex held, so on_samples must neither call this FakeAudio nor destroy
    // the stream on this thread.
    sink_->on_samples(interleaved, channels);
    return true;
}

bool FakeAudio::fail_stream(const AudioError& error) {
    std::lock_guard lock(mutex_);
    if (!sink_) return false;
    // The sink stays in place after the error: the stream counts as open, and feed() keeps
    // delivering until it is destroyed.
    sink_->on_error(error);
    return true;
}

std::vector<std::string> FakeAudio::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

int FakeAudio::open_streams() const {
    std::lock_guard lock(mutex_);
    return open_;
}

std::expected<void, std::string> FakeKeyboard::run(KeyHandler on_key, SwallowQuery swallow) {
    std::unique_lock lock(mutex_);
    // Fails before running_ is set, so a wait_running() call then lasts its full timeout and
    // answers false.
    if (start_error) return std::unexpected(*start_error);
    handler_ = std::move(on_key);
    swallow_ = std::move(swallow);
    running_ = true;
    cv_.notify_all();
    // Waiting releases the mutex, which lets press() and stop() in. The predicate also covers a
    // stop() that came before run(): the wait then ends at once. Nothing clears stop_, so one
    // object serves a single blocking run.
    cv_.wait(lock, [&] { return stop_; });
    running_ = false;
    // From here press() finds no handler and answers false.
    handler_ = nullptr;
    return {};
}

void FakeKeyboard::stop() {
    std::lock_guard lock(mutex_);
    stop_ = true;
    cv_.notify_all();
}

void FakeKeyboard::refresh_swallowing() {
    std::lock_guard lock(mutex_);
    ++refreshes_;
    // The query runs under the mutex and must not call this keyboard. Before run() has supplied
    // one, the refresh is only counted and the list stays as it was.
    if (swallow_) swallowed_ = swallow_();
}

bool FakeKeyboard::wait_running(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return running_; });
}

bool FakeKeyboard::press(std::uint32_t vk, bool down, bool injected) {
    // The handler is copied under the lock and called outside it, so it may call
    // refresh_swallowing() or stop() without deadlock, and the copy stays usable if run() ends
    // meanwhile.
    KeyHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = handler_;
    }
    return handler ? handler(KeyTransition{vk, 0, down, injected}) : false;
}

std::vector<std::uint32_t> FakeKeyboard::swallowed() const {
    std::lock_guard lock(mutex_);
    return swallowed_;
}

int FakeKeyboard::refreshes() const {
    std::lock_guard lock(mutex_);
    return refreshes_;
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
    // A missing entry is a success holding no value; the error side is kept for the scripted
    // failure.
    if (found == secrets.end()) return std::optional<std::string>();
    return std::optional<std::string>(found->second);
}

std::expected<void, std::string> FakeCredentials::write(std::string_view service, std::string_view user,
                                                        std::string_view secret) {
    std::lock_guard lock(mutex_);
    calls_.push_back("write " + std::string(service) + " " + std::string(user));
    if (fail_with) return std::unexpected(*fail_with);
    // Overwrites a secret already stored for the same service and user.
    secrets[{std::string(service), std::string(user)}] = std::string(secret);
    return {};
}

std::expected<void, std::string> FakeCredentials::remove(std::string_view service, std::string_view user) {
    std::lock_guard lock(mutex_);
    calls_.push_back("remove " + std::string(service) + " " + std::string(user));
    if (fail_with) return std::unexpected(*fail_with);
    // Erasing an absent key does nothing, so removing the same entry twice succeeds both times.
    secrets.erase({std::string(service), std::string(user)});
    return {};
}

}  // namespace tovik::platform::fake
