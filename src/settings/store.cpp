#include "settings/store.h"

#include <condition_variable>
#include <mutex>
#include <optional>

#include "core/files.h"
#include "core/log.h"
#include "core/process_state.h"
#include "settings/data_folder.h"
#include "settings/service_key.h"

namespace tovik::settings {

namespace {

enum class LoadMark { NotLoaded, Loading, Loaded };

// What config.json held when it was last read.
struct FileFacts {
    // It held bytes that could not be read as settings (or too many): they are copied aside before the
    // first save replaces them.
    bool unreadable_content = false;
    // It exists but could not be opened or read: why. No save replaces it while this is set.
    std::optional<std::string> unreadable_file;
};

struct SettingsStore {
    std::mutex lock;  // held only while the record is copied or swapped
    std::condition_variable loaded;
    LoadMark mark = LoadMark::NotLoaded;
    std::optional<Config> record;
    // Serialises saves and read-change-write sequences in this process; never held by readers. Other
    // processes are kept out by the store lock (core::lock_store) taken inside it.
    std::recursive_mutex writer;
    FileFacts file;
    // config.json's bytes as the record was last read from them or written as them; none when the
    // record came from elsewhere. A reload that finds these same bytes keeps the record as it is.
    std::optional<std::string> record_bytes;
    // The service key as the credential store holds it ("" for none); none while unknown (not read, or
    // the store failed), so the next save stores it.
    std::optional<std::string> stored_key;
    // The store failed when the key was read: an empty key in the record means "not known", and a
    // save leaves the stored key alone until the user gives a key.
    bool key_unreadable = false;
};

SettingsStore& store() {
    static SettingsStore* s = new SettingsStore();  // never freed: threads read settings until the process ends
    return *s;
}

struct Loaded {
    Config config;
    FileFacts file;
    bool from_file = false;  // config came from config.json (else it is the first-run record)
};

core::StoreFile read_config_file() { return core::read_store_file(config_path(), kMaxConfigBytes); }

Loaded load_config_file(const core::StoreFile& file) {
    switch (file.state) {
        case core::StoreFileState::Missing:
            return {first_run_config(), {}};
        case core::StoreFileState::Unreadable:
            return {first_run_config(), {false, file.error}};
        case core::StoreFileState::TooLarge:
            return {first_run_config(), {true, std::nullopt}};
        case core::StoreFileState::Read:
            break;
    }
    auto read = read_config_file_json(file.bytes);
    if (!read) return {first_run_config(), {true, std::nullopt}};
    // A file written before the tour existed (or in the array form) belongs to a user who has been
    // around: don't show them the tour or the checklist.
    if (!read->names_tour_seen) {
        read->config.tourSeen = true;
        read->config.checklistHidden = true;
    }
    return {std::move(read->config), {}, true};
}

// The service key comes from the credential store unless config.json still holds one of its own (an
// older file, or a save made while the store failed): that one wins and moves on the next save.
void add_service_key(Config& config, const std::optional<std::string>& stored_key) {
    if (config.velmoAPIKey.empty() && stored_key) config.velmoAPIKey = *stored_key;
}

}  // namespace

Config first_run_config() {
    Config c = default_config();
    c.seenFeatures = {"insights", "dictionary", "profile", "getting-started"};
    return c;
}

void init_config_store() {
    auto& s = store();
    std::unique_lock guard(s.lock);
    if (s.mark == LoadMark::Loaded) return;
    if (s.mark == LoadMark::Loading) {
        s.loaded.wait(guard, [&] { return s.mark == LoadMark::Loaded; });
        return;
    }
    s.mark = LoadMark::Loading;
    guard.unlock();
    // No lock held while the files are read: a reader never waits for another process's write.
    core::StoreFile file = read_config_file();
    Loaded loaded = load_config_file(file);
    std::optional<std::string> stored_key;
    bool key_unreadable = false;
    if (loaded.config.velmoAPIKey.empty()) {
        if (auto read = load_service_key()) {
            stored_key = read->value_or("");
        } else {
            key_unreadable = true;
        }
    }
    add_service_key(loaded.config, stored_key);
    guard.lock();
    s.record = std::move(loaded.config);
    s.file = std::move(loaded.file);
    if (loaded.from_file) s.record_bytes = std::move(file.bytes);
    s.stored_key = std::move(stored_key);
    s.key_unreadable = key_unreadable;
    s.mark = LoadMark::Loaded;
    s.loaded.notify_all();
}

Config current_config() {
    init_config_store();
    auto& s = store();
    std::lock_guard guard(s.lock);
    return *s.record;
}

namespace {

std::unexpected<std::string> save_failed(const std::string& why) {
    core::log_line("settings: couldn't save config.json (" + why + ")");
    return std::unexpected("Couldn't save the settings (" + why + ")");
}

// Reads config.json again (another process may have changed it): settings that read become the current
// record; a file that is missing or doesn't read leaves the record as it is. The caller holds the writer
// lock and the store lock.
void reload_locked() {
    auto& s = store();
    core::StoreFile file = read_config_file();
    if (file.state == core::StoreFileState::Read && s.record_bytes && *s.record_bytes == file.bytes) {
        // The bytes the record reflects: reading them again would give the same record.
        std::lock_guard guard(s.lock);
        s.file = {};
        return;
    }
    Loaded loaded = load_config_file(file);
    std::lock_guard guard(s.lock);
    s.file = std::move(loaded.file);
    if (!loaded.from_file) return;
    add_service_key(loaded.config, s.stored_key);
    s.record = std::move(loaded.config);
    s.record_bytes = std::move(file.bytes);
}

// Writes config.json and swaps the record in; the caller holds the writer lock and the store lock.
// The service key goes to the credential store; config.json keeps it only while the store can't take
// it. On failure the current record stays as it was.
std::expected<void, std::string> save_locked(Config config) {
    auto& s = store();
    FileFacts file;
    std::optional<std::string> stored_key;
    bool key_unreadable = false;
    {
        std::lock_guard guard(s.lock);
        file = s.file;
        stored_key = s.stored_key;
        key_unreadable = s.key_unreadable;
    }
    if (file.unreadable_file) return save_failed("it exists but can't be read: " + *file.unreadable_file);
    const auto path = config_path();
    if (file.unreadable_content) {
        if (auto kept = core::keep_bad_copy(path); !kept) return save_failed(kept.error());
    }
    // A key that could not be read stays where it is while the record has none of its own.
    const bool leave_store = key_unreadable && config.velmoAPIKey.empty();
    if (!leave_store && stored_key != config.velmoAPIKey && save_service_key(config.velmoAPIKey)) {
        stored_key = config.velmoAPIKey;
        key_unreadable = false;
    }
    const bool key_elsewhere = leave_store || stored_key == config.velmoAPIKey;
    std::string bytes = key_elsewhere ? write_config_pretty_without_key(config) : write_config_pretty(config);
    auto written = core::write_file(path, bytes);
    std::lock_guard guard(s.lock);
    s.stored_key = std::move(stored_key);
    s.key_unreadable = key_unreadable;
    if (!written) {
        if (file.unreadable_content) s.file.unreadable_content = false;  // its bytes are kept aside now
        return save_failed(written.error());
    }
    s.file = {};
    s.record = std::move(config);
    s.record_bytes = std::move(bytes);
    return {};
}

}  // namespace

std::expected<void, std::string> store_config(Config config) {
    init_config_store();
    std::lock_guard writer(store().writer);
    auto lock = core::lock_store(config_path());
    if (!lock) return save_failed(lock.error());
    reload_locked();  // what is on disk decides whether it may be replaced
    return save_locked(std::move(config));
}

ConfigChange modify_config(const std::function<bool(Config&)>& change) {
    init_config_store();
    std::lock_guard writer(store().writer);
    ConfigChange result;
    auto lock = core::lock_store(config_path());
    if (!lock) {
        result.old_config = result.new_config = current_config();
        result.error = save_failed(lock.error()).error();
        return result;
    }
    reload_locked();
    result.old_config = current_config();
    result.new_config = result.old_config;
    if (!change(result.new_config)) {
        result.new_config = result.old_config;
        return result;
    }
    if (auto saved = save_locked(result.new_config); !saved) {
        result.error = saved.error();
        result.new_config = result.old_config;
        return result;
    }
    result.saved = true;
    return result;
}

namespace {

// A program that starts again loads config.json anew.
void forget_config_store() {
    auto& s = store();
    std::lock_guard writer(s.writer);
    std::lock_guard guard(s.lock);
    s.mark = LoadMark::NotLoaded;
    s.record.reset();
    s.file = {};
    s.record_bytes.reset();
    s.stored_key.reset();
    s.key_unreadable = false;
}

[[maybe_unused]] const bool kForgetConfigStore =
    core::register_process_state(core::ProcessState::Stores, forget_config_store);

}  // namespace

}  // namespace tovik::settings
