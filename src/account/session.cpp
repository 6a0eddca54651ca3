/*
 * Keeps the signed-in session in memory and in the platform's credential store, and converts
 * between the server's token answer, the record and the stored JSON. A token answer goes through
 * session_from_auth and then store_session, which writes the JSON and replaces the cached copy;
 * after a restart the first use of the state reads that JSON back through load_locked. One
 * process-wide State also holds the sign-in waiter and the last sync time. Its mutex isn't
 * recursive, so a function that takes it must not be called while it is held.
 */
#include "account/session.h"

#include <limits>
#include <mutex>
#include <utility>

#include "account/client.h"
#include "core/log.h"
#include "core/process_state.h"
#include "core/text.h"
#include "platform/platform.h"

namespace tovik::account {

namespace {

using core::Json;

// ---- records from the token answer ----

const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(std::string(key));
    // The pointer reaches into `object` and is good only while that lives unchanged. A key whose
    // value is null gives a pointer to that null, not nullptr.
    return it == object.end() ? nullptr : &*it;
}

const std::string* string_member(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// Lifetimes beyond this many seconds are taken for a missing one (they can't be a date here).
constexpr std::int64_t kLongestLifetime = 100LL * 366 * 24 * 3600;
constexpr std::int64_t kDefaultLifetime = 3600;

std::int64_t lifetime_seconds(const Json& answer) {
    const Json* value = member(answer, "expires_in");
    if (!value || !value->is_number_integer()) return kDefaultLifetime;
    // Checked before the conversion below, which would turn a value above the signed range
    // negative.
    if (value->is_number_unsigned() &&
        value->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return kDefaultLifetime;
    const auto seconds = value->get<std::int64_t>();
    // The bound is 3,162,240,000 seconds, about 100 years. Smaller negative lifetimes pass: they
    // give a session that has already run out, which account_rpc renews before its next call.
    if (seconds > kLongestLifetime || seconds < -kLongestLifetime) return kDefaultLifetime;
    return seconds;
}

// Looks in "user_metadata" first, then in the "identity_data" of each identity in the order given,
// and returns the first name that isn't blank. With a "full_name" of blanks and a "name" of " Ann
// " the answer is "Ann". The candidates are pointers into `user`, so no JSON is copied.
std::optional<std::string> display_name(const Json& user) {
    std::vector<const Json*> candidates;
    if (const Json* meta = member(user, "user_metadata")) candidates.push_back(meta);
    if (const Json* identities = member(user, "identities"); identities && identities->is_array()) {
        for (const Json& identity : *identities) {
            if (const Json* data = member(identity, "identity_data")) candidates.push_back(data);
        }
    }
    for (const Json* candidate : candidates) {
        if (!candidate->is_object()) continue;
        for (std::string_view key : {"full_name", "name", "user_name"}) {
            const std::string* text = string_member(*candidate, key);
            if (!text) continue;
            auto trimmed = core::trim(*text);
            if (!trimmed.empty()) return std::string(trimmed);
        }
    }
    return std::nullopt;
}

// ---- the JSON form ----

std::expected<std::string, std::string> read_text(const Json& value) {
    if (!value.is_string()) return std::unexpected("expected a text");
    return value.get<std::string>();
}

// The record's values in field order, from an object (required keys, optional trailing ones) or an
// array of exactly that many values. A missing optional value is null.
std::expected<std::vector<Json>, std::string> record_values(const Json& value,
                                                            std::initializer_list<std::string_view> keys,
                                                            std::size_t required) {
    std::vector<Json> values;
    if (value.is_array()) {
        // An array can't leave out an optional value: a user needs all four here, with null for a
        // missing name, while an object may just omit "name".
        if (value.size() != keys.size()) return std::unexpected("wrong number of values");
        for (const Json& v : value) values.push_back(v);
        return values;
    }
    if (!value.is_object()) return std::unexpected("expected an object");
    std::size_t index = 0;
    for (std::string_view key : keys) {
        const Json* v = member(value, key);
        // Only the first `required` keys must be there. The result keeps the order of `keys`, so
        // the callers can index it by position.
        if (!v && index < required) return std::unexpected("missing " + std::string(key));
        values.push_back(v ? *v : Json());
        ++index;
    }
    return values;
}

std::expected<User, std::string> read_user(const Json& value) {
    auto values = record_values(value, {"id", "email", "provider", "name"}, 3);
    if (!values) return std::unexpected(values.error());
    User user;
    auto id = read_text((*values)[0]);
    auto email = read_text((*values)[1]);
    auto provider = read_text((*values)[2]);
    if (!id || !email || !provider) return std::unexpected("expected a text");
    user.id = *id;
    user.email = *email;
    user.provider = *provider;
    const Json& name = (*values)[3];
    if (name.is_string()) {
        user.name = name.get<std::string>();
    } else if (!name.is_null()) {
        return std::unexpected("expected a text or null");
    }
    return user;
}

// The order of the keys here fixes the indexes used below. The user goes through read_user, so it
// may itself be an object or an array.
std::expected<Session, std::string> read_session(const Json& value) {
    auto values = record_values(value, {"access_token", "refresh_token", "expires_at", "user"}, 4);
    if (!values) return std::unexpected(values.error());
    auto access = read_text((*values)[0]);
    auto refresh = read_text((*values)[1]);
    auto expires = read_text((*values)[2]);
    if (!access || !refresh || !expires) return std::unexpected("expected a text");
    auto when = core::parse_rfc3339(*expires);
    if (!when) return std::unexpected(when.error());
    auto user = read_user((*values)[3]);
    if (!user) return std::unexpected(user.error());
    return Session{*access, *refresh, *when, std::move(*user)};
}

// ---- the account state ----

struct State {
    std::mutex mutex;
    // Once true, an empty `session` means signed out; while false it only means not known yet.
    bool loaded = false;
    // After a store that could not be read: no new try before this time.
    std::optional<core::SystemTime> retry_at;
    std::optional<Session> session;
    // Dropping the last reference runs the waiter's destructor, which wakes the sign-in that is
    // blocked on its channel.
    std::shared_ptr<SignInWaiter> waiter;
    std::optional<core::SystemTime> last_sync;
};

State& state() {
    static State* s = new State();  // never destroyed: worker threads may use it until the process ends
    return *s;
}

// The load on first use; the caller holds the account lock.
void load_locked(State& s) {
    if (s.loaded) return;
    const auto now = core::now();
    // After a failure at 10:00:00 the uses up to 10:00:29 are answered as signed out without
    // asking the store; one at 10:00:30 asks again.
    if (s.retry_at && now < *s.retry_at) return;
    auto store = platform::current().credentials;
    if (!store) {
        s.loaded = true;
        return;
    }
    auto secret = store->read(kCredentialService, kSessionCredentialUser);
    if (!secret) {
        // Counts as signed out for now; asked again later, and the entry is left as it is.
        s.retry_at = now + kCredentialRetry;
        core::log_line("account: couldn't read the saved session: " + core::log_safe(secret.error()));
        return;
    }
    // Set before the text is looked at: a store without an entry, or with an unreadable one, is a
    // final answer and isn't read again at each use. An unreadable entry stays until store_session
    // replaces or deletes it.
    s.loaded = true;
    s.retry_at.reset();
    if (!*secret) return;
    auto session = session_from_json(**secret);
    if (!session) {
        core::log_line("account: the saved session can't be read; log in again");
        return;
    }
    s.session = std::move(*session);
}

}  // namespace

// Both tokens and the user's id are required; without one of them the whole answer is refused. The
// email falls back to empty and the provider to "email". An answer at 12:00 with an "expires_in"
// of 3600 gives an expires_at of 13:00 by this machine's clock.
std::expected<Session, std::string> session_from_auth(const Json& answer) {
    const auto odd = [] { return std::unexpected(std::string(kOddAnswerText)); };
    if (!answer.is_object()) return odd();
    const std::string* access = string_member(answer, "access_token");
    const std::string* refresh = string_member(answer, "refresh_token");
    if (!access || !refresh) return odd();
    const auto expires_at = core::now() + std::chrono::seconds(lifetime_seconds(answer));
    const Json* user = member(answer, "user");
    if (!user || !user->is_object()) return odd();
    const std::string* id = string_member(*user, "id");
    if (!id) return odd();
    User u;
    u.id = *id;
    if (const std::string* email = string_member(*user, "email")) u.email = *email;
    u.provider = "email";
    if (const Json* app_meta = member(*user, "app_metadata"); app_meta && app_meta->is_object()) {
        if (const std::string* provider = string_member(*app_meta, "provider")) u.provider = *provider;
    }
    u.name = display_name(*user);
    return Session{*access, *refresh, expires_at, std::move(u)};
}

core::OrderedJson write_user(const User& user) {
    core::OrderedJson out = core::OrderedJson::object();
    out["id"] = user.id;
    out["email"] = user.email;
    out["provider"] = user.provider;
    out["name"] = user.name ? core::OrderedJson(*user.name) : core::OrderedJson();
    return out;
}

// The key names must stay those that read_session asks for, or a session saved by one run would be
// refused by the next.
std::string session_to_json(const Session& session) {
    core::OrderedJson out = core::OrderedJson::object();
    out["access_token"] = session.access_token;
    out["refresh_token"] = session.refresh_token;
    out["expires_at"] = core::format_utc_rfc3339_exact(session.expires_at);
    out["user"] = write_user(session.user);
    return core::json_compact(out);
}

std::expected<Session, std::string> session_from_json(std::string_view text) {
    core::JsonReadOptions options;
    options.refuse_repeated_keys = true;
    auto value = core::json_from_slice(text, options);
    if (!value) return std::unexpected(value.error());
    return read_session(*value);
}

// The store is written before the lock is taken, since it can block and other threads would
// meanwhile wait for the cached session. The cache is set even when the store failed, so the
// running program follows the caller at once.
void store_session(const std::optional<Session>& session) {
    if (auto store = platform::current().credentials) {
        if (session) {
            auto written = store->write(kCredentialService, kSessionCredentialUser, session_to_json(*session));
            if (!written) core::log_line("account: couldn't save the session: " + core::log_safe(written.error()));
        } else {
            auto removed = store->remove(kCredentialService, kSessionCredentialUser);
            if (!removed)
                core::log_line("account: couldn't delete the saved session: " + core::log_safe(removed.error()));
        }
    }
    State& s = state();
    std::lock_guard lock(s.mutex);
    // What the caller asked for replaces whatever the store held; no load is needed any more.
    s.loaded = true;
    s.retry_at.reset();
    s.session = session;
}

std::optional<Session> current_session() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    load_locked(s);
    return s.session;
}

std::optional<User> current_user() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    load_locked(s);
    return s.session ? std::optional(s.session->user) : std::nullopt;
}

std::optional<std::string> current_access_token() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    load_locked(s);
    return s.session ? std::optional(s.session->access_token) : std::nullopt;
}

void set_last_sync(std::optional<core::SystemTime> when) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    load_locked(s);
    s.last_sync = when;
}

std::optional<core::SystemTime> last_sync() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    load_locked(s);
    return s.last_sync;
}

void set_sign_in_waiter(std::shared_ptr<SignInWaiter> waiter) {
    State& s = state();
    std::unique_lock lock(s.mutex);
    load_locked(s);
    // The older waiter's destructor wakes its sign-in, which goes on to take this same lock in
    // drop_own_waiter.
    std::swap(s.waiter, waiter);
    lock.unlock();
    // `waiter` now holds the older one; dropping it here, outside the lock, ends its sign-in.
}

// `accept` runs under the account lock, so it must not call back into this state. The slot is
// cleared in the same step, so two threads can't both get one waiter.
std::shared_ptr<SignInWaiter> take_sign_in_waiter(const std::function<bool(const SignInWaiter&)>& accept) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    load_locked(s);
    if (!s.waiter || !accept(*s.waiter)) return nullptr;
    return std::exchange(s.waiter, nullptr);
}

// One lock covers all three values, so the user and the waiting flag belong to the same moment.
// The tokens aren't copied.
AccountSnapshot account_snapshot() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    load_locked(s);
    AccountSnapshot snapshot;
    if (s.session) snapshot.user = s.session->user;
    snapshot.last_sync = s.last_sync;
    snapshot.waiting = s.waiter != nullptr;
    return snapshot;
}

namespace {

// A program that starts again: nothing loaded, no session, waiter or last sync.
void forget_account_state() {
    // Declared before the lock and so destroyed after it: the waiter's destructor runs with the
    // account lock released.
    std::shared_ptr<SignInWaiter> dropped;
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.loaded = false;
    s.retry_at.reset();
    s.session.reset();
    dropped = std::exchange(s.waiter, nullptr);
    s.last_sync.reset();
}

[[maybe_unused]] const bool kForgetAccountState =
    core::register_process_state(core::ProcessState::Stores, forget_account_state);

}  // namespace

}  // namespace tovik::account
