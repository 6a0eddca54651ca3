// The Google connection's client: which OAuth client Tovik presents, the endpoints, the Tokens in the
// credential store, the process-wide Google state behind the Google lock, the token endpoint and one
// authorised API call that renews the access token when it has run out.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/mono_clock.h"
#include "core/time.h"

namespace tovik::google {

// The OAuth client: built anew by each caller, never kept. There is none when the id is empty.
struct GoogleClient {
    std::string id;
    std::string secret;  // may be empty: then no client_secret is sent
};

// TOVIK_GOOGLE_DESKTOP_CLIENT_ID / TOVIK_GOOGLE_DESKTOP_CLIENT_SECRET when set and UTF-8 (even empty),
// else the values supplied with the build. Reads the environment on every call. Any thread.
std::optional<GoogleClient> google_client();

// Where Google is: origins without a trailing "/".
struct GoogleEndpoints {
    std::string consent;  // the consent page's host: path "/o/oauth2/v2/auth"
    std::string oauth;    // token ("/token") and revoke ("/revoke")
    std::string api;      // Calendar API v3 and Tasks API v1
};
GoogleEndpoints google_endpoints();
// Points the client at stand-ins (loopback servers); none goes back to Google. Tests and test tools.
void set_google_endpoints_for_tests(std::optional<GoogleEndpoints> endpoints);

inline constexpr std::string_view kCalendarScope = "https://www.googleapis.com/auth/calendar.events";
inline constexpr std::string_view kTasksScope = "https://www.googleapis.com/auth/tasks";

inline constexpr std::chrono::seconds kGoogleRequestTimeout{20};

inline constexpr std::string_view kConnectFirstText = "Connect Google first.";
inline constexpr std::string_view kNotSetUpText = "Google isn't set up in this build of Tovik.";
inline constexpr std::string_view kUnreachableText = "Can't reach Google. Check your internet and try again.";
inline constexpr std::string_view kTakenBackText = "Google stopped letting Tovik in. Connect again in Settings.";
inline constexpr std::string_view kNoAnswerText = "Google didn't answer. Try again.";
inline constexpr std::string_view kSaidNoText = "Google said no. Connect again and allow Calendar and Tasks.";
inline constexpr std::string_view kNotTakenText = "Google didn't take that. Try again.";

// Why a Google call failed: the kind callers branch on, and the text the user is shown.
struct GoogleError {
    enum class Kind : std::uint8_t {
        NotConnected,  // kConnectFirstText: no connection, or it went while the call ran
        NotSetUp,      // kNotSetUpText: this build has no OAuth client
        Unreachable,   // kUnreachableText: Google gave no answer
        Refused,       // Google answered with a status of 400 or above, held in `status`
        TakenBack,     // kTakenBackText: Google refused the renewal and the connection is forgotten
        Declined,      // the user declined on Google's consent page; the text is empty
        Failed,        // anything else: an answer without what it must hold, a sign-in step that failed
    };
    Kind kind = Kind::Failed;
    std::string message;
    std::uint16_t status = 0;

    bool operator==(const GoogleError&) const = default;
};

// The Google connection.
struct Tokens {
    std::string refresh;
    std::string access;
    core::SystemTime expires_at;  // UTC; 60 s before the expiry Google stated
    std::optional<std::string> email;

    bool operator==(const Tokens&) const = default;
};

// The credential-store entry: service "Tovik", user "google".
inline constexpr std::string_view kGoogleCredentialService = "Tovik";
inline constexpr std::string_view kGoogleCredentialUser = "google";

// Compact JSON, keys refresh, access, expires_at (RFC 3339 UTC, fraction only when not zero), email (null
// when none).
std::string tokens_to_json(const Tokens& tokens);
// Strict: an object with the texts refresh, access and expires_at (any offset) and an optional text or
// null email; other keys ignored; repeated keys, wrong types or trailing data refused.
std::expected<Tokens, std::string> tokens_from_json(std::string_view text);

// One upcoming event of the primary calendar.
struct CalendarEvent {
    std::string title;
    std::vector<std::string> attendees;  // names that passed the attendee rules, in answer order
    std::optional<std::string> link;
    core::SystemTime start;  // UTC
    bool all_day = false;
};

// The process-wide Google record. Reach it only through GoogleStateLock.
struct GoogleState {
    std::vector<CalendarEvent> events;
    std::optional<Tokens> tokens;
    std::optional<std::string> problem;
    std::optional<core::MonoTime> last_fetch;  // when the events were last read, on the monotonic clock
    bool loaded = false;
    bool working = false;
};

// Holds the Google lock for its life, after creating the record and reading the Tokens once from the
// credential store (the first lock of a run). Never hold one across a network call, a wait or an event.
class GoogleStateLock {
public:
    GoogleStateLock();
    GoogleState& operator*() { return *state_; }
    GoogleState* operator->() { return state_; }

private:
    std::unique_lock<std::mutex> lock_;
    GoogleState* state_;
};

// Whether the cache holds Tokens. No network call.
bool google_connected();

// Writes the Tokens to the credential store (none: deletes the entry), then the cache. Errors of the
// store are ignored. Not under the Google lock.
void store_google_tokens(const std::optional<Tokens>& tokens);

// One form POST to the token endpoint: client_id, client_secret (when not empty), then `fields` in
// order. Errors: Unreachable (kUnreachableText); Refused with "status {status}" for 400 and above
// (logged as "google: token request failed ({status}, {error})"); Failed with "Failed to read JSON: ..."
// for a success body that is not JSON. Blocks up to kGoogleRequestTimeout.
using FormFields = std::vector<std::pair<std::string, std::string>>;
std::expected<core::Json, GoogleError> google_token_request(const FormFields& fields, std::string_view client_id,
                                                            std::string_view client_secret);

// now + "expires_in" - 60 s; a missing, fractional, non-integer or unusable "expires_in" counts as 3600.
core::SystemTime expiry_from_expires_in(const core::Json& answer);
// The "email" text of the ID token's payload (base64url JSON, signature not checked); none otherwise.
std::optional<std::string> email_from_id_token(const std::optional<std::string>& id_token);

// One authorised API call: renews the access token first when it has run out, sends the bearer token
// and, with a body, the body as compact JSON. Answers the reply's JSON (null for an empty or unreadable
// body). Errors: NotConnected; NotSetUp; TakenBack when Google refuses the renewal (400, 401), which
// forgets the connection and its events; Failed (kNoAnswerText) for a renewal without an access token;
// the renewal's other errors as they are; Unreachable; Refused with kSaidNoText for 403 and
// kNotTakenText for the other statuses of 400 and above. A disconnect that comes while a renewal is
// under way wins: the renewed Tokens are dropped and the call fails with NotConnected. Blocks; worker
// and background threads only.
std::expected<core::Json, GoogleError> google_request(std::string_view method, const std::string& url,
                                                      const std::optional<core::Json>& body);

}  // namespace tovik::google
