// The settings sync's record for this computer (sync.json): the account it last joined, when each
// synced setting last changed here, when the last pass started its exchange, and the server's cursor.
// One copy per process behind the sync lock, loaded on first use and written whole after every step.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/time.h"

namespace tovik::account {

struct State {
    std::optional<std::string> userId;               // the User.id last joined; none before and after a reset
    std::map<std::string, core::SystemTime> stamps;  // settings key -> last change here (UTC, ns)
    std::optional<core::SystemTime> lastSync;        // start of the last successful exchange
    std::optional<std::string> cursor;               // the server's `now`, kept exactly as given

    bool operator==(const State&) const = default;
};

// sync.json above this size is refused like contents that don't read.
inline constexpr std::size_t kMaxSyncStateBytes = 1024 * 1024;

// Reads the file form: an object (userId, stamps, lastSync, cursor; other keys skipped; a top-level key
// twice fails; inside stamps a later repeat wins) or an array of those four in order. Stamps and
// lastSync are RFC 3339 texts with any offset, held in UTC. The error text is for tests only.
std::expected<State, std::string> read_sync_state(std::string_view bytes);

// The file form: the four keys in order, two-space indentation, absent values as null, times in UTC
// with 0, 3, 6 or 9 fraction digits and "Z", no final line break.
std::string write_sync_state(const State& state);

// One locked step: takes the sync lock, loads sync.json on first use (missing or unreadable: the empty
// record), runs `work` on the record, writes sync.json whole (a failure is ignored; the record in memory
// keeps the change), releases the lock. `work` must not block, log, call the account server or read the
// settings. Any thread.
void with_sync_state(const std::function<void(State&)>& work);

// How many times the record was emptied by reset_sync_state in this process. Raised under the sync lock,
// so a locked step that finds the number it saw earlier knows no reset came in between.
std::uint64_t sync_state_resets();

// Empties the record (sign-out, account deletion, reset everything), saves it, then clears the account
// status's last sync. Never fails. Not under the account lock.
void reset_sync_state();

}  // namespace tovik::account
