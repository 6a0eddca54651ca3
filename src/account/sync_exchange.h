// What the settings sync pass and the change stamps share: the synced settings keys, the one remote
// procedure "sync_settings" with its request and answer, the first-sync join of list-valued settings and
// the equality that decides whether a setting changed.
#pragma once

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/json.h"
#include "core/time.h"
#include "settings/config.h"

namespace tovik::account {

// The synced settings keys (those of the settings record that follow the account), in field order: the
// order the pass walks them and the stamps test them.
inline constexpr auto kSyncedKeys =
    settings::config_key_names<settings::ConfigSync::Synced, settings::ConfigSync::Joined>();
// The list-valued keys among them, joined rather than replaced on a first sync.
inline constexpr auto kListValuedKeys = settings::config_key_names<settings::ConfigSync::Joined>();

bool is_synced_key(std::string_view key);
bool is_list_valued_key(std::string_view key);

// The time of a sent value: RFC 3339 UTC with exactly three fraction digits (nanoseconds cut to
// milliseconds) and "Z".
std::string sync_at_text(core::SystemTime at);
// The value sent for a key that was never stamped: 1970-01-01T00:00:00.000Z.
inline constexpr core::SystemTime kSyncEpoch{};

// One setting as sent: {"at": sync_at_text(at), "value": value}.
core::Json sync_entry(const core::Json& value, core::SystemTime at);

struct SyncAnswerEntry {
    std::optional<core::Json> value;     // none when missing or null, or the entry isn't an object
    std::optional<core::SystemTime> at;  // none when missing, not a text, or not an RFC 3339 time
};
struct SyncAnswer {
    std::unordered_map<std::string, SyncAnswerEntry> entries;
    std::optional<std::string> now;  // the cursor for the next request's "since"
};

// The request body: {"incoming": outgoing} and, when there is a cursor, "since".
core::Json sync_request_body(core::Json outgoing, const std::optional<std::string>& since);

// Reads an answer of any shape: no `entries` object gives no entries, no text `now` no cursor. Never fails.
SyncAnswer read_sync_answer(const core::Json& answer);

// The remote procedure "sync_settings" as the signed-in user. Errors are account_rpc's texts unchanged;
// nothing is retried. Blocks up to the account request time-out; sync threads only.
std::expected<SyncAnswer, std::string> call_sync_settings(core::Json outgoing, const std::optional<std::string>& since);

// The first-sync join of the account's and this computer's values of one list-valued key: two lists
// give the account's items then this computer's texts not yet there (compared in lower case); two
// objects give this computer's members overwritten by the account's; anything else (local none
// included) gives the account's value.
core::Json merge_synced_values(const core::Json& account, const core::Json* local);

// Equality of JSON values: same kind, and for numbers the same number kind (1 and 1.0 differ); texts
// byte for byte; lists in order; objects by their sorted members.
bool json_values_equal(const core::Json& a, const core::Json& b);

}  // namespace tovik::account
