// The account status the pages see: accounts on or off, who is signed in, the last sync, and whether a
// browser sign-in waits for its link.
#pragma once

#include <optional>

#include "account/session.h"
#include "core/json.h"
#include "core/time.h"

namespace tovik::account {

struct AccountStatus {
    bool configured = false;  // account_server() gives an address and a key
    std::optional<User> user;
    std::optional<core::SystemTime> last_sync;
    bool waiting = false;
};

// Built afresh from the account state and the environment. Never fails; no network. Any thread.
AccountStatus get_account_status();

// {"configured","user","lastSync","waiting"} in this order; lastSync RFC 3339 UTC or null.
core::OrderedJson write_account_status(const AccountStatus& status);

// The payload of "account-changed": the status of this moment, as written above.
core::OrderedJson account_status_payload();

}  // namespace tovik::account
