#include "settings/store.h"

#include <condition_variable>
#include <mutex>
#include <optional>

#include "core/files.h"
#include "core/log.h"
#include "settings/data_folder.h"
#include "settings/service_key.h"

namespace tovik::settings {

namespace {

enum class LoadMark { NotLoaded, Loading, Loaded };

struct SettingsStore {
    std::mutex lock;  // held only while the record is copied or swapped
    std::condition_variable loaded;
    LoadMark mark = LoadMark::NotLoaded;
    std::optional<Config> record;
    // Serialises saves and read-change-write sequences; never held by readers.
    std::recursive_mutex writer;
    // Whether config.json held bytes that could not be read: they are copied aside before the first
    // save replaces them.
    bool unreadable_file = false;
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
    bool unreadable_file = false;
    std::optional<std::string> stored_key;
    bool key_unreadable = false;
};

// The service key comes from the credential store unless config.json still holds one of its own (an
// older file, or a save made while the store failed): that one wins and moves on the next save.
Loaded with_service_key(Loaded loaded) {
    if (loaded.config.velmoAPIKey.empty()) {
        auto read = load_service_key();
        if (!read) {
            loaded.key_unreadable = true;
        } else {
            loaded.stored_key = read->value_or("");
            loaded.config.velmoAPIKey = *loaded.stored_key;
        }
    }
    return loaded;
}

Loaded load_config() {
    auto bytes = core::read_file(config_path());
    if (!bytes) {
        // Missing is the first run; a file that exists but can't be read is kept aside on first save.
        std::error_code ec;
        return {first_run_config(), core::fs::exists(config_path(), ec)};
    }
    auto config = read_config_json(*bytes);
    if (!config) return {first_run_config(), true};
    auto value = core::json_from_slice(*bytes);
    if (!value) return {first_run_config(), true};
    // A file written before the tour existed (or in the array form) belongs to a user who has been
    // around: don't show them the tour or the checklist.
    if (!(value->is_object() && value->contains("tourSeen"))) {
        config->tourSeen = true;
        config->checklistHidden = true;
    }
    return {std::move(*config), false};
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
    Loaded loaded = with_service_key(load_config());  // no lock held while the files are read
    guard.lock();
    s.record = std::move(loaded.config);
    s.unreadable_file = loaded.unreadable_file;
    s.stored_key = std::move(loaded.stored_key);
    s.key_unreadable = loaded.key_unreadable;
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

// Writes config.json and swaps the record in; the caller holds the writer lock. The service key goes to
// the credential store; config.json keeps it only while the store can't take it.
void save_locked(Config config) {
    auto& s = store();
    bool keep_bad = false;
    bool key_unreadable = false;
    std::optional<std::string> stored_key;
    {
        std::lock_guard guard(s.lock);
        keep_bad = s.unreadable_file;
        key_unreadable = s.key_unreadable;
        stored_key = s.stored_key;
    }
    // A key that could not be read stays where it is while the record has none of its own.
    const bool leave_store = key_unreadable && config.velmoAPIKey.empty();
    if (!leave_store && stored_key != config.velmoAPIKey && save_service_key(config.velmoAPIKey)) {
        stored_key = config.velmoAPIKey;
        key_unreadable = false;
    }
    Config on_disk = config;
    if (leave_store || stored_key == config.velmoAPIKey) on_disk.velmoAPIKey.clear();

    const auto path = config_path();
    if (keep_bad) core::keep_bad_copy(path);
    if (auto written = core::write_file(path, write_config_pretty(on_disk)); !written) {
        core::log_line("settings: couldn't save config.json (" + written.error() + ")");
    } else if (keep_bad) {
        std::lock_guard guard(s.lock);
        s.unreadable_file = false;
    }
    std::lock_guard guard(s.lock);
    s.stored_key = std::move(stored_key);
    s.key_unreadable = key_unreadable;
    s.record = std::move(config);
}

}  // namespace

void store_config(Config config) {
    init_config_store();
    std::lock_guard writer(store().writer);
    save_locked(std::move(config));
}

ConfigChange modify_config(const std::function<bool(Config&)>& change) {
    init_config_store();
    std::lock_guard writer(store().writer);
    ConfigChange result{current_config(), {}, false};
    result.new_config = result.old_config;
    if (!change(result.new_config)) {
        result.new_config = result.old_config;
        return result;
    }
    save_locked(result.new_config);
    result.saved = true;
    return result;
}

void reset_config_store_for_tests() {
    auto& s = store();
    std::lock_guard writer(s.writer);
    std::lock_guard guard(s.lock);
    s.mark = LoadMark::NotLoaded;
    s.record.reset();
    s.unreadable_file = false;
    s.stored_key.reset();
}

}  // namespace tovik::settings
