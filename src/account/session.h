// The signed-in session: its records and JSON form, the credential-store entry that keeps it across
// restarts, and the process-wide account state (cached session, sign-in waiter, last sync) behind the
// account lock.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/time.h"

namespace tovik::account {

struct User {
    std::string id;
    std::string email;     // empty when the server named none
    std::string provider;  // "email" when the server named none
    std::optional<std::string> name;
};

struct Session {
    std::string access_token;
    std::string refresh_token;
    core::SystemTime expires_at;  // UTC, nanoseconds
    User user;
};

// The credential-store entry of the session: service and user name.
inline constexpr std::string_view kCredentialService = "Tovik";
inline constexpr std::string_view kSessionCredentialUser = "session";

// A session from a successful token answer ("verify", "token?grant_type=pkce", "...refresh_token"):
// expires_at is now plus "expires_in" seconds (3600 when it isn't a 64-bit integer). Error text:
// "The account server sent something odd. Try again.".
std::expected<Session, std::string> session_from_auth(const core::Json& answer);

// The JSON form: compact, keys in field order, "name" null when absent, "expires_at" RFC 3339 UTC.
core::OrderedJson write_user(const User& user);
std::string session_to_json(const Session& session);
// Reads the JSON form strictly (objects or arrays of the values in field order; repeated keys, missing
// or mistyped values and trailing data are refused; other keys are ignored).
std::expected<Session, std::string> session_from_json(std::string_view text);

// Replaces the signed-in session: writes (or, with none, deletes) the credential entry, then the cached
// session. A failure of the store is logged ("account: couldn't save the session: {error}", "account:
// couldn't delete the saved session: {error}") and otherwise ignored: the cache follows the caller's
// wish. Blocks on the credential store; not under the account lock.
void store_session(const std::optional<Session>& session);

// Copies out of the cached session (loaded from the credential store on the first use). Any thread;
// expires_at is not looked at.
std::optional<Session> current_session();
std::optional<User> current_user();
std::optional<std::string> current_access_token();

// The start time of the last successful settings sync, for the account status (memory only).
void set_last_sync(std::optional<core::SystemTime> when);
std::optional<core::SystemTime> last_sync();

// The sender of a waiting browser sign-in (account/sign_in.h). At most one is stored; storing one
// drops the older one, which ends that sign-in.
class SignInWaiter;
void set_sign_in_waiter(std::shared_ptr<SignInWaiter> waiter);
// Takes the stored waiter out when `accept` says yes to it; none otherwise (the waiter stays).
std::shared_ptr<SignInWaiter> take_sign_in_waiter(const std::function<bool(const SignInWaiter&)>& accept);

// Everything the account status shows, copied under the account lock in one step.
struct AccountSnapshot {
    std::optional<User> user;
    std::optional<core::SystemTime> last_sync;
    bool waiting = false;
};
AccountSnapshot account_snapshot();

// Loading on first use. A store that could not be read (as opposed to one without an entry, or with an
// unreadable one) is asked again on a use at least this long (by core::now) after the failure, so a keyring that was
// locked or not yet running at start never signs the user out for good.
inline constexpr std::chrono::seconds kCredentialRetry{30};

}  // namespace tovik::account
