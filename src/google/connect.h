// Connecting and disconnecting Google: the loopback OAuth flow for installed applications (PKCE S256
// and a random state on 127.0.0.1), the code exchange that insists on Calendar and Tasks, and the
// disconnect that forgets the connection before it asks Google to revoke it.
#pragma once

#include <chrono>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/main_window.h"
#include "google/client.h"

namespace tovik::google {

// What the Google connection needs of the running program; app/ implements it. Any thread; no method
// waits on a page.
class GoogleNeeds {
public:
    virtual ~GoogleNeeds() = default;
    // The main window: the "google-changed" and "todos-changed" events.
    virtual core::MainWindow& main_window() = 0;
    // Opens an https address in the default browser without waiting for it; the failure's text.
    virtual std::expected<void, std::string> open_in_browser(std::string_view url) = 0;
};
using GoogleNeedsHandle = std::shared_ptr<GoogleNeeds>;

inline constexpr std::string_view kGoogleChangedEvent = "google-changed";
inline constexpr std::string_view kTodosChangedEvent = "todos-changed";

inline constexpr std::string_view kCouldNotStartText = "Couldn't start the sign-in. Try again.";
inline constexpr std::string_view kNoBrowserText = "Couldn't open your browser for Google.";
inline constexpr std::string_view kTimedOutText = "Sign-in timed out. Try again.";
inline constexpr std::string_view kStoppedText = "Sign-in stopped. Try again.";
inline constexpr std::string_view kNotLetInText = "Google didn't let you in. Try again.";
inline constexpr std::string_view kNoAccessText = "Google didn't give Tovik access. Try again.";
inline constexpr std::string_view kTickBothText =
    "Tick both Calendar and Tasks on Google's page, so Tovik can add to them.";

// The page every request to the loopback port gets, 204 bytes, and the whole HTTP answer around it.
inline constexpr std::string_view kConfirmationPage =
    "<!doctype html><meta charset=utf-8><title>Tovik</title>"
    "<body style=\"font:16px system-ui;padding:48px;color:#17122B;background:#F7F5F0\">"
    "<h2>You're connected.</h2><p>Close this tab and go back to Tovik.</p>";
static_assert(kConfirmationPage.size() == 204);
std::string confirmation_answer();

// The waits of one connect flow.
struct ConnectWaits {
    std::chrono::milliseconds deadline{600'000};  // for a matching request, from the start of the wait
    std::chrono::milliseconds poll{200};          // the longest single wait for a knock
    std::chrono::milliseconds receive{10'000};    // for one connection's whole request line (within the deadline)
};
// A request line longer than this is cut here (a real redirect is a few hundred bytes).
inline constexpr std::size_t kMaxRequestLine = 16 * 1024;

// The consent page's address for one flow (query keys in their fixed order).
std::string consent_url(const GoogleClient& client, std::string_view redirect_uri, std::string_view challenge,
                        std::string_view state);

// The query of a request line: after the first "?" of its second white-space-separated word.
std::string callback_query_of(std::string_view request_line);
// The query's pairs: split at "&", pieces without "=" skipped, names as written, values percent-decoded
// (account::percent_decode); a later name wins.
std::map<std::string, std::string> parse_callback_query(std::string_view query);

// Whether a token answer's "scope" (split at single blanks) holds both the Calendar and Tasks scopes.
bool grants_calendar_and_tasks(const core::Json& answer);

// The whole flow; blocks for as long as the user takes (waits.deadline at most, plus the exchange). A
// declined consent fails with Declined (no text); the code exchange's errors are google_token_request's;
// every other failure is Failed with its text. Tokens issued without both scopes are revoked. Worker
// thread.
std::expected<void, GoogleError> connect_google(GoogleNeeds& needs, const ConnectWaits& waits = {});

// The end of a connect flow in the state: working off; a failure's text becomes the problem unless the
// user declined.
void finish_google_connect(const std::expected<void, GoogleError>& result);

// Empties the events, clears the problem and answers the refresh token to revoke (none when not
// connected).
std::optional<std::string> take_google_for_disconnect();

// One form POST of "token" to the revoke endpoint; the outcome is ignored. Blocks up to
// kGoogleRequestTimeout.
void revoke_google_token(const std::string& token);

// The google_connect command: working, "google-changed", the flow, its end, "google-changed", and on
// success "google: connected" and the after-connect read on a thread of its own. Fails with the text
// of connect_google's error ("" when the user declined).
std::expected<void, std::string> google_connect_command(const GoogleNeedsHandle& needs, const ConnectWaits& waits = {});

// The google_disconnect command: forgets the connection at once, logs "google: disconnected", sends
// "google-changed" and "todos-changed", then revokes the refresh token. Never fails.
void google_disconnect_command(GoogleNeeds& needs);

}  // namespace tovik::google
