// Sign-in and the account commands: e-mail code, browser sign-in with Google or GitHub (PKCE), the
// sign-in link, sign-out and deletion, and the "account-changed" event.
#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/main_window.h"

namespace tovik::account {

// What the account needs of the running program; app/ implements it and hands it to every call here.
// Every method may be called from any thread and must not wait on a page.
class AccountNeeds {
public:
    virtual ~AccountNeeds() = default;
    // The main window: the "account-changed" event, and bringing it to the front for a sign-in link.
    virtual core::MainWindow& main_window() = 0;
    // Opens an https address in the default browser without waiting for it; the failure's text.
    virtual std::expected<void, std::string> open_in_browser(std::string_view url) = 0;
    // Asks for a settings sync at once (after a sign-in). Returns at once.
    virtual void sync_now() = 0;
};

inline constexpr std::string_view kAccountChangedEvent = "account-changed";
inline constexpr std::string_view kSignInLinkPrefix = "tovik://auth-callback";
inline constexpr std::chrono::seconds kSignInWait{600};

inline constexpr std::string_view kBadCodeText = "That code didn't work. Check it, or send a new one.";
inline constexpr std::string_view kSignInTimedOutText = "Sign-in timed out. Try again.";

// The sending end of a waiting browser sign-in's channel, kept in the account state. Dropping it
// without a send ends the sign-in with kSignInTimedOutText. Thread-safe.
class SignInWaiter {
public:
    struct Channel {
        std::mutex mutex;
        std::condition_variable changed;
        std::optional<std::string> text;
        bool closed = false;
    };
    explicit SignInWaiter(std::string id);
    ~SignInWaiter();
    SignInWaiter(const SignInWaiter&) = delete;
    SignInWaiter& operator=(const SignInWaiter&) = delete;

    // This sign-in's own id, by which its end finds its own waiter (never leaves the program).
    const std::string& id() const { return id_; }
    // Hands one text to the waiting sign-in; a second one is dropped.
    void send(std::string text);
    // The receiving end.
    std::shared_ptr<Channel> channel() const { return channel_; }

private:
    std::string id_;
    std::shared_ptr<Channel> channel_;
};

// The query's pairs: split at "&", pieces without "=" skipped, the key kept as written, the value
// percent-decoded; a later key replaces an earlier one.
std::map<std::string, std::string> parse_query_pairs(std::string_view query);

// base64url (no padding) of the SHA-256 of the verifier's bytes: the PKCE S256 challenge.
std::string code_challenge(std::string_view verifier);

// The provider's name in texts: "GitHub" for exactly "github", else "Google".
std::string_view provider_display_name(std::string_view provider);

// The browser's authorisation address on the product site `site` (https origin): the provider as
// given (percent-encoded, so a letter-only name is unchanged and no text can add a query pair), the
// return address site + "/auth/callback" percent-encoded whole, and the PKCE S256 challenge.
std::string authorize_url(std::string_view site, std::string_view provider, std::string_view challenge);

// Sends "account-changed" with the status of this moment.
void send_account_changed(AccountNeeds& needs);

// account_send_code: mails a code. Logs "account: sent a code". Worker thread.
std::expected<void, std::string> send_code(std::string_view email);

// account_verify: checks the code and signs in. An error mentioning "expired" or "invalid" (any case)
// becomes kBadCodeText. Worker thread.
std::expected<void, std::string> verify_code(AccountNeeds& needs, std::string_view email, std::string_view code);

// account_sign_in: the browser sign-in with the provider the page names ("google" or "github"; the
// texts name "GitHub" for exactly "github", else "Google"); blocks its worker until the sign-in link,
// a cancel, a newer sign-in or `wait` ends it. A cancel or a declined consent fails with "".
std::expected<void, std::string> sign_in_with_provider(AccountNeeds& needs, std::string_view provider,
                                                       std::chrono::milliseconds wait = kSignInWait);

// account_cancel: ends a waiting browser sign-in with an empty failure. Any thread; never waits.
void cancel_sign_in();

// account_sign_out: signs out here whatever the server says, then tells the server. Never fails.
void sign_out(AccountNeeds& needs);

// account_delete: deletes the account on the server, then signs out here. Worker thread.
std::expected<void, std::string> delete_account(AccountNeeds& needs);

// A text that starts, in any case, with "tovik://auth-callback" goes to the waiting browser sign-in
// (the main window is shown) and answers true. Its code becomes a session only through the exchange
// with that sign-in's verifier. Anything else answers false; a sign-in link nobody waits for is logged
// without its text. Never waits.
bool handle_sign_in_link(AccountNeeds& needs, std::string_view text);

// Turns a token answer into the signed-in state: stores the session, logs "account: signed in with
// {provider}", sends "account-changed" and asks for a sync. Error: kOddAnswerText.
std::expected<void, std::string> finish_sign_in(AccountNeeds& needs, const core::Json& answer);

}  // namespace tovik::account
