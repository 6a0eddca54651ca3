/*
 * Keeps the Google connection and sends every authorised request. The tokens live twice, in the
 * credential store and in a process-wide state that GoogleStateLock fills from the store on first
 * use. google_request copies the tokens, renews them through google_token_request once they have
 * expired, saves the result with replace_tokens_if and then sends the call. Two locks order this:
 * the token write lock is taken first and spans store and state, the Google lock is taken inside
 * it for short accesses to the state. Neither is held during a network call.
 */
#include "google/client.h"

#include <limits>

#include "core/crypto.h"
#include "core/http.h"
#include "core/log.h"
#include "core/process_state.h"
#include "core/text.h"
#include "platform/platform.h"

// The OAuth desktop client supplied with the build (CMake cache variables of the same names).
#ifndef TOVIK_GOOGLE_DESKTOP_CLIENT_ID
#error "TOVIK_GOOGLE_DESKTOP_CLIENT_ID must be defined by the build"
#endif
#ifndef TOVIK_GOOGLE_DESKTOP_CLIENT_SECRET
#error "TOVIK_GOOGLE_DESKTOP_CLIENT_SECRET must be defined by the build"
#endif

namespace tovik::google {

namespace {

using core::Json;

// Guards only the test addresses below, apart from the Google lock, so addresses can be looked up
// whether or not the state is locked.
std::mutex g_endpoints_mutex;
std::optional<GoogleEndpoints> g_test_endpoints;

// ---- the state ----

std::mutex& google_lock() {
    static auto* mutex = new std::mutex();  // never destroyed: background threads use it until exit
    return *mutex;
}

// The caller must hold google_lock(). Like the mutex, the state is never destroyed, so threads
// still running at exit can use it.
GoogleState& raw_state() {
    static auto* state = new GoogleState();
    return *state;
}

// Serialises every write of the credential entry with the cache change that goes with it, so that a
// renewal that ends after a disconnect can't bring the entry back. Never taken under the Google lock.
std::mutex& tokens_write_lock() {
    static auto* mutex = new std::mutex();
    return *mutex;
}

void load_locked(GoogleState& s) {
    if (s.loaded) return;
    // Set before the read, so a missing store or an unreadable entry is not tried again at every
    // lock. The state then stays unconnected until tokens are stored or the state is forgotten.
    s.loaded = true;
    auto store = platform::current().credentials;
    if (!store) return;
    auto secret = store->read(kGoogleCredentialService, kGoogleCredentialUser);
    if (!secret || !*secret) return;
    if (auto tokens = tokens_from_json(**secret)) s.tokens = std::move(*tokens);
}

// No tokens means the entry is removed. The outcome is dropped and the callers update the state
// either way, so without a credential store a connection still works until the program ends.
void write_entry(const std::optional<Tokens>& tokens) {
    auto store = platform::current().credentials;
    if (!store) return;
    if (tokens) {
        (void)store->write(kGoogleCredentialService, kGoogleCredentialUser, tokens_to_json(*tokens));
    } else {
        (void)store->remove(kGoogleCredentialService, kGoogleCredentialUser);
    }
}

// Replaces the connection only while it is still the one with `refresh` (no disconnect or new connect
// came in between). False when it was not.
bool replace_tokens_if(const std::string& refresh, const std::optional<Tokens>& replacement) {
    // Held from the check to the last assignment. store_google_tokens waits for the same lock, so
    // it can't change the connection in the gap where the Google lock is released for the store
    // write.
    std::lock_guard writing(tokens_write_lock());
    {
        GoogleStateLock s;
        // A renewal keeps the refresh text, so two renewals running at once both pass here and the
        // later one's access token stays.
        if (!s->tokens || s->tokens->refresh != refresh) return false;
    }
    write_entry(replacement);
    GoogleStateLock s;
    s->tokens = replacement;
    return true;
}

// Lifetimes beyond this are taken for a missing one (they can't be a date here).
constexpr std::int64_t kLongestLifetime = 100LL * 366 * 24 * 3600;

// Status 0 means that the error didn't come from an HTTP status.
GoogleError google_error(GoogleError::Kind kind, std::string_view message, std::uint16_t status = 0) {
    return {kind, std::string(message), status};
}

// Names and values are encoded before they are joined, so an '&' or '=' inside a value can't start
// a new field: a with "b&c" becomes a=b%26c.
std::string form_encode(const FormFields& fields) {
    std::string body;
    for (const auto& [name, value] : fields) {
        if (!body.empty()) body += '&';
        body += core::percent_encode(name) + "=" + core::percent_encode(value);
    }
    return body;
}

}  // namespace

// The build's values are the fallback for the environment's. Only an empty id means not set up; an
// empty secret is let through, and google_token_request then leaves the field out.
std::optional<GoogleClient> google_client() {
    GoogleClient client{core::env_text_or("TOVIK_GOOGLE_DESKTOP_CLIENT_ID", TOVIK_GOOGLE_DESKTOP_CLIENT_ID),
                        core::env_text_or("TOVIK_GOOGLE_DESKTOP_CLIENT_SECRET", TOVIK_GOOGLE_DESKTOP_CLIENT_SECRET)};
    if (client.id.empty()) return std::nullopt;
    return client;
}

// Returns a copy, so the caller uses it without the lock and a later change of the test addresses
// doesn't reach it.
GoogleEndpoints google_endpoints() {
    std::lock_guard lock(g_endpoints_mutex);
    if (g_test_endpoints) return *g_test_endpoints;
    return {"https://accounts.google.com", "https://oauth2.googleapis.com", "https://www.googleapis.com"};
}

void set_google_endpoints_for_tests(std::optional<GoogleEndpoints> endpoints) {
    std::lock_guard lock(g_endpoints_mutex);
    g_test_endpoints = std::move(endpoints);
}

std::string tokens_to_json(const Tokens& tokens) {
    core::OrderedJson out = core::OrderedJson::object();
    out["refresh"] = tokens.refresh;
    out["access"] = tokens.access;
    out["expires_at"] = core::format_utc_rfc3339_exact(tokens.expires_at);
    // A missing email is written as null, which tokens_from_json reads back as no email.
    out["email"] = tokens.email ? core::OrderedJson(*tokens.email) : core::OrderedJson();
    return core::json_compact(out);
}

// Refresh, access and expires_at must all be there as texts, while email may be missing or null.
// One bad member fails the whole entry, and load_locked then treats it as no connection.
std::expected<Tokens, std::string> tokens_from_json(std::string_view text) {
    core::JsonReadOptions options;
    // With a key given twice it would be unclear which token counts, so such an entry is refused.
    options.refuse_repeated_keys = true;
    auto value = core::json_from_slice(text, options);
    if (!value) return std::unexpected(value.error());
    if (!value->is_object()) return std::unexpected(std::string("expected an object"));
    Tokens tokens;
    for (auto [key, target] : {std::pair{"refresh", &tokens.refresh}, std::pair{"access", &tokens.access}}) {
        const Json* v = core::json_member(*value, key);
        if (!v) return std::unexpected("missing " + std::string(key));
        if (!v->is_string()) return std::unexpected(std::string(key) + ": expected a text");
        *target = v->get<std::string>();
    }
    const Json* expires = core::json_member(*value, "expires_at");
    if (!expires) return std::unexpected(std::string("missing expires_at"));
    if (!expires->is_string()) return std::unexpected(std::string("expires_at: expected a text"));
    auto when = core::parse_rfc3339(expires->get<std::string>());
    if (!when) return std::unexpected(when.error());
    tokens.expires_at = *when;
    if (const Json* email = core::json_member(*value, "email"); email && !email->is_null()) {
        if (!email->is_string()) return std::unexpected(std::string("email: expected a text or null"));
        tokens.email = email->get<std::string>();
    }
    return tokens;
}

// The state stays locked as long as this object lives. The mutex isn't recursive, so a thread that
// holds one must not make another, nor call google_connected, google_request or
// store_google_tokens, which make their own.
GoogleStateLock::GoogleStateLock() : lock_(google_lock()), state_(&raw_state()) { load_locked(*state_); }

bool google_connected() {
    GoogleStateLock s;
    return s->tokens.has_value();
}

void store_google_tokens(const std::optional<Tokens>& tokens) {
    std::lock_guard writing(tokens_write_lock());
    // The store comes first and the state second, both under the write lock. If this is the first
    // use, the GoogleStateLock below loads the entry just written, and the assignment then has the
    // last word.
    write_entry(tokens);
    GoogleStateLock s;
    s->tokens = tokens;
}

// Posts the client's fields followed by the given ones as a form. Below status 400 the body must
// be JSON, or the result is Failed. From 400 up it is Refused with the status kept, which
// google_request uses to tell a lost connection from a passing failure.
std::expected<Json, GoogleError> google_token_request(const FormFields& fields, std::string_view client_id,
                                                      std::string_view client_secret) {
    FormFields form{{"client_id", std::string(client_id)}};
    if (!client_secret.empty()) form.emplace_back("client_secret", std::string(client_secret));
    form.insert(form.end(), fields.begin(), fields.end());
    core::HttpRequest request;
    request.method = "POST";
    request.url = google_endpoints().oauth + "/token";
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    request.body = form_encode(form);
    request.connect_timeout = kGoogleRequestTimeout;
    request.total_timeout = kGoogleRequestTimeout;
    auto reply = core::http_send(request);
    if (!reply || reply->status < 100)
        return std::unexpected(google_error(GoogleError::Kind::Unreachable, kUnreachableText));
    if (reply->status < 400) {
        auto value = core::json_from_slice(reply->body);
        if (!value)
            return std::unexpected(google_error(GoogleError::Kind::Failed, "Failed to read JSON: " + value.error()));
        return std::move(*value);
    }
    // Stands in the log line when the answer has no readable "error" text.
    std::string error = "?";
    if (auto value = core::json_from_slice(reply->body)) {
        if (const std::string* text = core::json_text_member(*value, "error")) error = *text;
    }
    const std::string status = std::to_string(reply->status);
    core::log_line("google: token request failed (" + status + ", " + core::log_safe(error) + ")");
    return std::unexpected(
        google_error(GoogleError::Kind::Refused, "status " + status, static_cast<std::uint16_t>(reply->status)));
}

// A missing, non-integer or out-of-range expires_in counts as 3600 seconds. One minute is taken
// off so that a token is renewed shortly before Google drops it: 3599 gives now plus 3539 seconds,
// and 0 gives a moment already past, so the next request renews.
core::SystemTime expiry_from_expires_in(const Json& answer) {
    std::int64_t seconds = 3600;
    if (const Json* value = core::json_member(answer, "expires_in"); value && value->is_number_integer()) {
        // Parsed positive numbers are held as unsigned; one above the signed maximum would turn
        // negative in the conversion and could slip past the range test.
        const bool too_big = value->is_number_unsigned() &&
                             value->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max());
        if (!too_big) {
            const auto given = value->get<std::int64_t>();
            if (given <= kLongestLifetime && given >= -kLongestLifetime) seconds = given;
        }
    }
    return core::now() + std::chrono::seconds(seconds - 60);
}

// Takes the part between the first two dots of the token, or all after the first dot when there is
// no second, and reads "email" from its JSON. Any step that fails gives no email, not an error.
std::optional<std::string> email_from_id_token(const std::optional<std::string>& id_token) {
    if (!id_token) return std::nullopt;
    const auto first = id_token->find('.');
    if (first == std::string::npos) return std::nullopt;
    const auto second = id_token->find('.', first + 1);
    std::string payload =
        id_token->substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    while (!payload.empty() && payload.back() == '=') payload.pop_back();
    // base64url without padding, read as standard Base64.
    for (char& c : payload) {
        // Base64url has '-' and '_' where standard Base64 has '+' and '/', so the first two are
        // swapped and a text that already holds the others is refused.
        if (c == '-')
            c = '+';
        else if (c == '_')
            c = '/';
        else if (c == '+' || c == '/')
            return std::nullopt;
    }
    // Fills up to a multiple of four: 10 characters get two '=', 11 get one. The outer % 4 makes
    // it none, not four, for a length such as 8.
    payload.append((4 - payload.size() % 4) % 4, '=');
    auto bytes = core::base64_decode(payload);
    if (!bytes) return std::nullopt;
    auto value = core::json_from_slice(*bytes);
    if (!value) return std::nullopt;
    if (const std::string* email = core::json_text_member(*value, "email")) return *email;
    return std::nullopt;
}

std::expected<Json, GoogleError> google_request(std::string_view method, const std::string& url,
                                                const std::optional<Json>& body) {
    using Kind = GoogleError::Kind;
    // Works on a copy, so the lock is free during the network calls. The tokens may change
    // meanwhile, which is why a renewal is saved through replace_tokens_if.
    std::optional<Tokens> tokens;
    {
        GoogleStateLock s;
        tokens = s->tokens;
    }
    if (!tokens) return std::unexpected(google_error(Kind::NotConnected, kConnectFirstText));
    // Renewal goes by the stored expiry alone; an expiry equal to now already counts as past.
    if (core::now() >= tokens->expires_at) {
        auto client = google_client();
        if (!client) return std::unexpected(google_error(Kind::NotSetUp, kNotSetUpText));
        auto answer = google_token_request({{"refresh_token", tokens->refresh}, {"grant_type", "refresh_token"}},
                                           client->id, client->secret);
        if (!answer) {
            const GoogleError& error = answer.error();
            // Only 400 and 401 end the connection. Another status, or no network, returns the
            // error and keeps the tokens, so a later request can try again.
            if (error.kind == Kind::Refused && (error.status == 400 || error.status == 401)) {
                // Only the connection that was refused goes: one that was dropped or replaced meanwhile
                // (a disconnect, a new connect) is left as it is.
                if (!replace_tokens_if(tokens->refresh, std::nullopt))
                    return std::unexpected(google_error(Kind::NotConnected, kConnectFirstText));
                core::log_line("google: access was taken back");
                {
                    GoogleStateLock s;
                    // The held events came from the lost connection; without this meeting_for
                    // would go on finding them.
                    s->events.clear();
                }
                return std::unexpected(google_error(Kind::TakenBack, kTakenBackText));
            }
            return std::unexpected(answer.error());
        }
        const std::string* access = core::json_text_member(*answer, "access_token");
        if (!access) return std::unexpected(google_error(Kind::Failed, kNoAnswerText));
        // Only the access token and its lifetime are taken from the answer; refresh text and email
        // carry over.
        Tokens renewed{tokens->refresh, *access, expiry_from_expires_in(*answer), tokens->email};
        // A disconnect or new connect during the renewal wins: the fresh access token is thrown
        // away and the request isn't sent.
        if (!replace_tokens_if(tokens->refresh, renewed))
            return std::unexpected(google_error(Kind::NotConnected, kConnectFirstText));
        tokens = std::move(renewed);
    }

    core::HttpRequest request;
    request.method = std::string(method);
    request.url = url;
    request.headers = {{"Authorization", "Bearer " + tokens->access}};
    if (body) {
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = core::json_compact(*body);
    }
    request.connect_timeout = kGoogleRequestTimeout;
    request.total_timeout = kGoogleRequestTimeout;
    auto reply = core::http_send(request);
    if (!reply || reply->status < 100) return std::unexpected(google_error(Kind::Unreachable, kUnreachableText));
    auto value = core::json_from_slice(reply->body);
    // An empty or unreadable body is still a success here and comes back as null JSON, so callers
    // must expect their member to be missing.
    if (reply->status < 400) return value ? std::move(*value) : Json();
    std::string message = "?";
    if (value) {
        if (const Json* error = core::json_member(*value, "error")) {
            if (const std::string* text = core::json_text_member(*error, "message")) message = *text;
        }
    }
    core::log_line("google: " + std::string(method) + " failed (" + std::to_string(reply->status) +
                   "): " + core::log_safe(message));
    // Every status from 400 up becomes Refused and leaves the tokens as they are; 403 alone has
    // its own text.
    return std::unexpected(google_error(Kind::Refused, reply->status == 403 ? kSaidNoText : kNotTakenText,
                                        static_cast<std::uint16_t>(reply->status)));
}

namespace {

// A program that starts again: nothing loaded, no tokens, events, problem or fetch time.
void forget_google_state() {
    // Locks the mutex directly because a GoogleStateLock would first load from the store. The
    // stored entry isn't touched, so the next GoogleStateLock reads it again.
    std::lock_guard lock(google_lock());
    raw_state() = GoogleState();
}

// The registration runs while the program's globals are set up; the constant exists only to have
// that call made.
[[maybe_unused]] const bool kForgetGoogleState =
    core::register_process_state(core::ProcessState::Stores, forget_google_state);

// Tests' set-up back to the real one: Google's own addresses.
[[maybe_unused]] const bool kGoogleItself =
    core::register_process_state(core::ProcessState::SetUps, [] { set_google_endpoints_for_tests(std::nullopt); });

}  // namespace

}  // namespace tovik::google
