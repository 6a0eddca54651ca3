// One pass of the settings sync (send what changed here, take what is newer on the account, join the
// account on a first sync), and the putting of values taken from the account into the settings.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/main_window.h"
#include "settings/apply.h"
#include "settings/config.h"

namespace tovik::account {

// What the settings sync needs of the running program; app/ implements it. Any thread; never waits on
// a page.
class SyncNeeds {
public:
    virtual ~SyncNeeds() = default;
    // The main window: the "account-changed" and "config-synced" events.
    virtual core::MainWindow& main_window() = 0;
    // The hand-over of a saved settings change (talk key, lock key, features, change stamps).
    virtual settings::SettingsNeeds& settings_needs() = 0;
};

inline constexpr std::string_view kConfigSyncedEvent = "config-synced";
// The failure of a pass that found the sync state emptied (sign-out, account deletion, reset
// everything) after it began: it stops without writing or applying anything more.
inline constexpr std::string_view kSyncStoppedText = "stopped: signed out or reset during the pass";

// One pass for the signed-in user `user_id`. Errors: call_sync_settings's texts unchanged, or
// kSyncStoppedText. Logs "sync: joined your account ({n} settings there, {m} changed here)" after a
// first-sync join and "sync: took {keys} from your account" when values were taken; on success sets
// the account status's last sync and sends "account-changed". A value from the account that is not
// taken because the setting changed here during the pass leaves that setting with a stamp later than
// the account's, so the local value goes out on the next pass and both computers end up with it. A
// setting changed after the pass read the settings goes out on the next pass, with the value it has
// then. Sync threads only; blocks on the network.
std::expected<void, std::string> run_sync(SyncNeeds& needs, const std::string& user_id);

// Puts a change set (settings key -> value, null for a value the account holds as empty) into the
// settings under the settings lock: a value this version can't read is skipped with the log line
// "sync: skipped {key} (not readable by this version)"; a key whose current value differs from its
// value in `base` (the settings the pass compared against) was changed here meanwhile and keeps that
// newer change; nothing is saved when the sync state was reset since `resets` (sync_state_resets) or
// when no value was taken. After a save the change is handed on without change stamps and
// "config-synced" is sent. Answers the keys taken and the keys kept, each in byte order.
struct AppliedSettings {
    std::vector<std::string> taken;
    std::vector<std::string> kept;
};
AppliedSettings apply_synced_settings(SyncNeeds& needs, const core::Json& changes, const core::Json& base,
                                      std::uint64_t resets);

// The settings as one JSON object sorted by key (an empty object when the record gives none).
core::Json local_values(const settings::Config& config);

// True while this thread hands on settings taken from the account; stamp_changed_settings then stamps
// nothing. A change applied on another thread meanwhile is stamped as usual.
bool stamps_muted();

}  // namespace tovik::account
