/*
 * Stores the updater's lasting state in updates.json and relaunch.json under the data folder.
 * updates.json is read once into a slot by load_saved, which also notes whether the file was
 * malformed or unreadable; mark_checked, save_ready and clear_ready all pass through change_saved,
 * which uses those notes to decide whether it may write. relaunch.json has no slot: put_relaunch
 * writes it, and take_relaunch reads and deletes it. The read_saved, write_saved, read_relaunch
 * and write_relaunch functions only convert between records and JSON text.
 */
#include "updater/state_files.h"

#include <chrono>
#include <mutex>

#include "core/files.h"
#include "core/json.h"
#include "core/log.h"
#include "core/process_state.h"
#include "core/time.h"
#include "platform/update_target.h"
#include "settings/store.h"

namespace tovik::updater {

namespace {

using core::Json;
using core::OrderedJson;

// updates.json above this size is refused like contents that don't read.
constexpr std::size_t kMaxSavedBytes = 64 * 1024;

// Guards the slot and the two file notes below. It is not recursive, so nothing that holds it may
// call load_saved.
std::mutex saved_mutex;
std::optional<Saved> saved_slot;             // none: not loaded yet
bool file_malformed = false;                 // updates.json held bytes that are not a Saved: kept aside before a write
std::optional<std::string> file_unreadable;  // updates.json exists but can't be read: never written over

std::expected<Json, std::string> read_object(std::string_view bytes) {
    core::JsonReadOptions options;
    // A document such as {"since":1,"since":2} is an error instead of one of the two values being
    // picked silently.
    options.refuse_repeated_keys = true;
    auto doc = core::json_from_slice(bytes, options);
    if (!doc) return std::unexpected(doc.error());
    // The callers look fields up by key, so an array or a bare value must be turned away here.
    if (!doc->is_object()) return std::unexpected(std::string("not a JSON object"));
    return doc;
}

// A null counts as present but of the wrong type, so it gives "is not a string" and not "missing
// field".
std::expected<std::string, std::string> required_string(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return std::unexpected("missing field `" + std::string(key) + "`");
    if (!it->is_string()) return std::unexpected("`" + std::string(key) + "` is not a string");
    return it->get<std::string>();
}

std::expected<bool, std::string> required_bool(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return std::unexpected("missing field `" + std::string(key) + "`");
    if (!it->is_boolean()) return std::unexpected("`" + std::string(key) + "` is not a boolean");
    return it->get<bool>();
}

// Steps of every writer: copy, change, write, replace the slot. The slot takes the change whether or
// not the file could be written; a failure is logged and answered.
template <typename Change>
std::expected<void, std::string> change_saved(Change change) {
    // Must come before the lock below, since load_saved takes the same mutex. It also makes sure
    // that file_malformed and file_unreadable have been set from the file before they are read.
    Saved copy = load_saved();
    change(copy);
    bool keep_bad = false;
    std::optional<std::string> unreadable;
    {
        std::lock_guard lock(saved_mutex);
        keep_bad = file_malformed;
        unreadable = file_unreadable;
    }
    // Called on the spot, so that a refusal, a failed copy and the write itself all end in one
    // result that is handled below.
    const auto written = [&]() -> std::expected<void, std::string> {
        // Leaves the file untouched. The note is cleared only when load_saved fills an empty slot,
        // so until then every save fails here while the slot in memory still takes the changes.
        if (unreadable) return std::unexpected("it exists but can't be read: " + *unreadable);
        // What the file held is copied aside before the first write replaces it; without a copy, no write.
        if (keep_bad) {
            if (auto kept = core::keep_bad_copy(updates_json_path()); !kept) return kept;
        }
        return core::write_file(updates_json_path(), write_saved(copy));
    }();
    std::lock_guard lock(saved_mutex);
    // The text for the file was already made from copy, so it can be moved away here, before the
    // result is looked at.
    saved_slot = std::move(copy);
    if (!written) {
        const std::string text = "couldn't save updates.json (" + written.error() + ")";
        core::log_line("update: " + text);
        return std::unexpected(text);
    }
    // The file now holds what write_saved produced, so later writes make no copy aside. After a
    // failed write the note stays set and the next writer tries the copy again.
    file_malformed = false;
    return {};
}

}  // namespace

std::uint64_t unix_now() {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(core::now().time_since_epoch()).count();
    // A clock before 1970 gives a negative count, which would become a huge number when cast to
    // unsigned; 0 is answered instead.
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::string write_saved(const Saved& saved) {
    OrderedJson doc = OrderedJson::object();
    if (saved.ready) {
        doc["ready"] = OrderedJson{
            {"version", saved.ready->version}, {"critical", saved.ready->critical}, {"notes", saved.ready->notes}};
    } else {
        // An absent value is written as null and not left out; read_saved takes null and a missing
        // key alike for `ready` and `lastChecked`.
        doc["ready"] = nullptr;
    }
    doc["since"] = saved.since;
    doc["lastChecked"] = saved.last_checked ? OrderedJson(*saved.last_checked) : OrderedJson(nullptr);
    return core::json_pretty(doc);
}

std::expected<Saved, std::string> read_saved(std::string_view bytes) {
    auto doc = read_object(bytes);
    if (!doc) return std::unexpected(doc.error());
    Saved saved;
    // Once `ready` is an object, all three of its fields are required: one missing or mistyped
    // field refuses the whole file, not just this part.
    if (const auto it = doc->find("ready"); it != doc->end() && !it->is_null()) {
        if (!it->is_object()) return std::unexpected(std::string("`ready` is not an object"));
        auto version = required_string(*it, "version");
        if (!version) return std::unexpected(version.error());
        auto critical = required_bool(*it, "critical");
        if (!critical) return std::unexpected(critical.error());
        auto notes = required_string(*it, "notes");
        if (!notes) return std::unexpected(notes.error());
        saved.ready = Ready{std::move(*version), *critical, std::move(*notes)};
    }
    if (const auto it = doc->find("since"); it != doc->end()) {
        // 5 passes, while -1, 1.5 and "5" are refused. A missing `since` keeps the default of
        // Saved, but a null is an error, unlike for `lastChecked`.
        if (!it->is_number_unsigned()) return std::unexpected(std::string("`since` is not a non-negative integer"));
        saved.since = it->get<std::uint64_t>();
    }
    if (const auto it = doc->find("lastChecked"); it != doc->end() && !it->is_null()) {
        if (!it->is_number_unsigned()) {
            return std::unexpected(std::string("`lastChecked` is not a non-negative integer"));
        }
        saved.last_checked = it->get<std::uint64_t>();
    }
    return saved;
}

std::string write_relaunch(const Relaunch& relaunch) {
    const OrderedJson doc{
        {"from", relaunch.from}, {"to", relaunch.to}, {"notes", relaunch.notes}, {"showWindow", relaunch.show_window}};
    return core::json_compact(doc);
}

// All four fields are required and the first bad one is reported; unknown extra keys are ignored.
std::expected<Relaunch, std::string> read_relaunch(std::string_view bytes) {
    auto doc = read_object(bytes);
    if (!doc) return std::unexpected(doc.error());
    auto from = required_string(*doc, "from");
    if (!from) return std::unexpected(from.error());
    auto to = required_string(*doc, "to");
    if (!to) return std::unexpected(to.error());
    auto notes = required_string(*doc, "notes");
    if (!notes) return std::unexpected(notes.error());
    auto show = required_bool(*doc, "showWindow");
    if (!show) return std::unexpected(show.error());
    return Relaunch{std::move(*from), std::move(*to), std::move(*notes), *show};
}

std::filesystem::path updates_json_path() { return core::data_dir() / "updates.json"; }
std::filesystem::path relaunch_path() { return core::data_dir() / "relaunch.json"; }
std::filesystem::path pending_installer_path() {
    // The file name comes from the platform's update target, so it must not be assumed to be the
    // same everywhere.
    return core::data_dir() / "Updates" / std::string(platform::update_target().staged_name);
}

Saved load_saved() {
    std::lock_guard lock(saved_mutex);
    if (!saved_slot) {
        // Filled before the file is read, so whatever the outcome, the file is not read again
        // until forget_saved empties the slot. A missing, unreadable or malformed file thus
        // behaves as an empty Saved.
        saved_slot = Saved{};
        file_malformed = false;
        file_unreadable.reset();
        const auto file = core::read_store_file(updates_json_path(), kMaxSavedBytes);
        switch (file.state) {
            case core::StoreFileState::Missing:
                break;
            case core::StoreFileState::Unreadable:
                // Kept apart from file_malformed because the contents are unknown: change_saved
                // refuses to write at all here, whereas a malformed file may be replaced once it
                // has been copied aside.
                file_unreadable = file.error;
                break;
            case core::StoreFileState::TooLarge:
                file_malformed = true;
                break;
            case core::StoreFileState::Read:
                if (auto saved = read_saved(file.bytes)) {
                    saved_slot = std::move(*saved);
                } else {
                    file_malformed = true;
                }
                break;
        }
    }
    // Callers get a copy, so changing it has no effect on the slot; changes go through
    // change_saved.
    return *saved_slot;
}

std::expected<void, std::string> mark_checked() {
    return change_saved([](Saved& s) { s.last_checked = unix_now(); });
}

std::expected<void, std::string> save_ready(const Ready& ready) {
    return change_saved([&](Saved& s) {
        // The comparison has to come before the assignment below. Version 1.2.0 stored at 1000 and
        // saved again at 5000 keeps since = 1000; saving 1.3.0 at 5000 sets it to 5000.
        if (!s.ready || s.ready->version != ready.version) s.since = unix_now();
        s.ready = ready;
    });
}

std::expected<void, std::string> clear_ready() {
    // Only ready is emptied; since and last_checked stay. With ready gone, the next save_ready
    // starts since afresh, even for the same version.
    return change_saved([](Saved& s) { s.ready.reset(); });
}

std::optional<Relaunch> take_relaunch() {
    auto bytes = core::read_file(relaunch_path(), kMaxSavedBytes);
    if (!bytes) return std::nullopt;
    std::error_code ec;
    // Deleted after reading but before parsing, so a record that doesn't parse is used up too and
    // is not met again at the next start. A failed removal is ignored.
    std::filesystem::remove(relaunch_path(), ec);
    auto relaunch = read_relaunch(*bytes);
    if (!relaunch) return std::nullopt;
    return *relaunch;
}

// Overwrites any earlier record. A failure is both logged and returned, so the caller need not log
// it again.
std::expected<void, std::string> put_relaunch(const Relaunch& relaunch) {
    if (auto written = core::write_file(relaunch_path(), write_relaunch(relaunch)); !written) {
        const std::string text = "couldn't save relaunch.json (" + written.error() + ")";
        core::log_line("update: " + text);
        return std::unexpected(text);
    }
    return {};
}

void remove_relaunch() {
    std::error_code ec;
    // The error_code form doesn't throw, and a file that is already gone is no error.
    std::filesystem::remove(relaunch_path(), ec);
}

bool critical_update_waiting() {
    // With automatic installs on, the answer is false whatever is staged, and updates.json is not
    // consulted.
    if (settings::current_config().autoInstallUpdates) return false;
    const Saved saved = load_saved();
    return saved.ready && saved.ready->critical;
}

namespace {

// A program that starts again reads updates.json anew.
void forget_saved() {
    std::lock_guard lock(saved_mutex);
    // The empty slot is what makes the next load_saved read the file again; that call also clears
    // file_unreadable before reading.
    saved_slot.reset();
    file_malformed = false;
}

// Its initialiser does the registering at program start; the value itself is not used.
[[maybe_unused]] const bool kForgetSaved = core::register_process_state(core::ProcessState::Stores, forget_saved);

}  // namespace

}  // namespace tovik::updater
