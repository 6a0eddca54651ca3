// The account server client: its address and key, one request with the right headers and time-out,
// the failure texts the pages show, remote procedures that keep the session fresh, and the PKCE verifier.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace tovik::account {

// Where the account server is: base address without trailing "/", and the anonymous API key.
struct AccountServer {
    std::string base;
    std::string anon_key;
};

// The failure of one request: the text the pages show unchanged, and the HTTP status of a refusal (0
// when there was no answer, or no configuration).
struct AccountError {
    std::string message;
    std::uint16_t status = 0;
};

inline constexpr std::chrono::seconds kAccountRequestTimeout{20};
// A session with this long or less left is renewed before a remote procedure.
inline constexpr std::chrono::seconds kRefreshMargin{60};

inline constexpr std::string_view kAccountsOffText =
    "Accounts aren't switched on in this build of Tovik yet. You can keep using it without one.";
inline constexpr std::string_view kUnreachableText =
    "Can't reach the account server. Check your internet and try again.";
inline constexpr std::string_view kTooManyTriesText = "Too many tries. Give it a minute, then try again.";
inline constexpr std::string_view kSignedOutText = "You're signed out.";
inline constexpr std::string_view kSessionEndedText = "You were signed out. Log in again to keep syncing.";
inline constexpr std::string_view kOddAnswerText = "The account server sent something odd. Try again.";

// "The account server said no ({status}). Try again."
std::string said_no_text(long status);

// TOVIK_SUPABASE_URL and TOVIK_SUPABASE_ANON_KEY, each falling back on its own to the value supplied with
// the build when unset or not UTF-8. None (accounts off) when either is empty. Reads the environment on
// every call; keeps nothing. Any thread.
std::optional<AccountServer> account_server();

// One request to base + "/" + path (path without a leading "/"): POST with the body as compact JSON when
// there is one, else GET; "apikey" is the anonymous key, the bearer is `token` or else the anonymous key.
// Answers the reply's JSON (null for a body that is not JSON) for a status below 400. Blocks up to
// kAccountRequestTimeout; worker threads only. Nothing is retried or logged.
std::expected<core::Json, AccountError> account_request(std::string_view path, const std::optional<core::Json>& body,
                                                        const std::optional<std::string>& token);

// account_request on "auth/v1/" + path with no token.
std::expected<core::Json, AccountError> auth_request(std::string_view path, const std::optional<core::Json>& body);

// Calls the remote procedure "rest/v1/rpc/" + name as the signed-in user, renewing the session first
// when kRefreshMargin or less is left. Errors are the message alone: kSignedOutText with nobody signed
// in; kSessionEndedText when the server refuses the renewal with 400 or 401 (the session is then
// deleted and "account: session ended ({message})" logged); kOddAnswerText for an unusable renewal;
// otherwise the request's message. Worker threads only; the account lock is never held while waiting.
std::expected<core::Json, std::string> account_rpc(std::string_view name, const core::Json& body);

// n bytes built from fresh version-4 UUIDs (16 at a time), base64url without padding (43 characters
// for 32 bytes).
std::string random_code_verifier(std::size_t n);

// Decodes one value of a URL query: "+" is a blank, "%" and two hex digits a byte, a "%" followed by two
// bytes that aren't both hex digits is dropped, a "%" near the end kept; bytes that aren't UTF-8 become
// U+FFFD.
std::string percent_decode(std::string_view text);

}  // namespace tovik::account
