/*
 * Signs a user in by emailed code or through a provider in the browser, and signs out or deletes
 * the account. For the browser way, sign_in_with_provider puts a SignInWaiter in the account
 * state, opens the browser and blocks on the waiter's channel until handle_sign_in_link or
 * cancel_sign_in takes the waiter out and sends to it. The link's code is then exchanged for
 * tokens together with the verifier that the blocked call kept. Both ways end in finish_sign_in,
 * which stores the session, reports the change and asks for a sync.
 */
#include "account/sign_in.h"

#include "account/client.h"
#include "account/session.h"
#include "account/status.h"
#include "account/sync_state.h"
#include "core/crypto.h"
#include "core/log.h"
#include "core/text.h"

// The product site's https origin, supplied with the build (CMake cache variable of the same name).
#ifndef TOVIK_SITE_URL
#error "TOVIK_SITE_URL must be defined by the build"
#endif

namespace tovik::account {

namespace {

using core::Json;

// Every byte but ASCII letters, digits and "-._~" as "%XX" (upper-case hex).
std::string percent_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The bytes are read as unsigned because a negative char would make c >> 4 index outside kHex.
    // Example: ":" is 0x3A and becomes "%3A".
    for (unsigned char c : text) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string_view query_of(std::string_view link) {
    const auto at = link.find('?');
    return at == std::string_view::npos ? std::string_view() : link.substr(at + 1);
}

// Waits for the link; none on time-out or when the waiter was dropped without a send.
std::optional<std::string> receive(SignInWaiter::Channel& channel, std::chrono::milliseconds wait) {
    std::unique_lock lock(channel.mutex);
    // The predicate also covers a link that came before the wait began, and wake-ups without a
    // cause. Closing the channel doesn't clear a sent text, so a waiter destroyed right after send
    // loses nothing.
    channel.changed.wait_for(lock, wait, [&channel] { return channel.text.has_value() || channel.closed; });
    return channel.text;
}

std::expected<void, std::string> provider_sign_in_task(AccountNeeds& needs, SignInWaiter::Channel& channel,
                                                       const std::string& verifier, std::string_view provider,
                                                       std::chrono::milliseconds wait) {
    auto link = receive(channel, wait);
    if (!link) return std::unexpected(std::string(kSignInTimedOutText));
    // An empty text is what cancel_sign_in sends; it ends as an error without a message, as
    // "access_denied" does below.
    if (link->empty()) return std::unexpected(std::string());
    const auto pairs = parse_query_pairs(query_of(*link));
    // A code wins over an error in the same link. The verifier goes along with it, so that the
    // server can check it against the challenge from the authorize URL.
    if (auto code = pairs.find("code"); code != pairs.end()) {
        auto answer =
            auth_request("token?grant_type=pkce", Json{{"auth_code", code->second}, {"code_verifier", verifier}});
        if (!answer) return std::unexpected(answer.error().message);
        return finish_sign_in(needs, *answer);
    }
    if (auto error = pairs.find("error"); error != pairs.end() && error->second == "access_denied")
        return std::unexpected(std::string());
    if (auto description = pairs.find("error_description"); description != pairs.end())
        return std::unexpected(description->second);
    return std::unexpected(std::string(provider_display_name(provider)) + " didn't let you in. Try again.");
}

// Takes this sign-in's own waiter out of the account state when it is still there.
void drop_own_waiter(const std::string& id) {
    // The id matters when a newer sign-in has replaced this one: its waiter has another id and
    // must stay.
    take_sign_in_waiter([&id](const SignInWaiter& w) { return w.id() == id; });
}

}  // namespace

SignInWaiter::SignInWaiter(std::string id) : id_(std::move(id)), channel_(std::make_shared<Channel>()) {}

// The channel is shared with the waiting side, so it stays valid after the waiter is gone. Closing
// it ends the wait at once instead of at the time-out.
SignInWaiter::~SignInWaiter() {
    {
        std::lock_guard lock(channel_->mutex);
        channel_->closed = true;
    }
    channel_->changed.notify_all();
}

void SignInWaiter::send(std::string text) {
    {
        std::lock_guard lock(channel_->mutex);
        if (channel_->text || channel_->closed) return;
        channel_->text = std::move(text);
    }
    channel_->changed.notify_all();
}

// Splits at each "&" and at the first "=" of a piece: "a=1&b=x=y&c" gives "1" for a and "x=y" for
// b, while "c" without "=" is skipped. When a key is repeated the last value wins. Only the values
// are decoded, not the keys.
std::map<std::string, std::string> parse_query_pairs(std::string_view query) {
    std::map<std::string, std::string> pairs;
    std::size_t start = 0;
    while (start <= query.size()) {
        auto end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        const std::string_view piece = query.substr(start, end - start);
        if (auto eq = piece.find('='); eq != std::string_view::npos)
            pairs[std::string(piece.substr(0, eq))] = percent_decode(piece.substr(eq + 1));
        start = end + 1;
    }
    return pairs;
}

std::string code_challenge(std::string_view verifier) { return core::base64url_encode(core::sha256_digest(verifier)); }

std::string_view provider_display_name(std::string_view provider) { return provider == "github" ? "GitHub" : "Google"; }

// The challenge goes in as it is, because unpadded base64url uses only characters that
// percent_encode would leave alone.
std::string authorize_url(std::string_view site, std::string_view provider, std::string_view challenge) {
    const std::string back = std::string(site) + "/auth/callback";
    return std::string(site) + "/auth/v1/authorize?provider=" + percent_encode(provider) +
           "&redirect_to=" + percent_encode(back) + "&code_challenge=" + std::string(challenge) +
           "&code_challenge_method=s256";
}

void send_account_changed(AccountNeeds& needs) {
    needs.main_window().emit_to_main(kAccountChangedEvent, account_status_payload());
}

std::expected<void, std::string> send_code(std::string_view email) {
    auto sent = auth_request("otp", Json{{"create_user", true}, {"email", std::string(email)}});
    if (!sent) return std::unexpected(sent.error().message);
    core::log_line("account: sent a code");
    return {};
}

std::expected<void, std::string> verify_code(AccountNeeds& needs, std::string_view email, std::string_view code) {
    auto answer =
        auth_request("verify", Json{{"email", std::string(email)}, {"token", std::string(code)}, {"type", "email"}});
    if (!answer) {
        const std::string lower = core::to_lower(answer.error().message);
        if (lower.find("expired") != std::string::npos || lower.find("invalid") != std::string::npos)
            return std::unexpected(std::string(kBadCodeText));
        return std::unexpected(answer.error().message);
    }
    return finish_sign_in(needs, *answer);
}

std::expected<void, std::string> sign_in_with_provider(AccountNeeds& needs, std::string_view provider,
                                                       std::chrono::milliseconds wait) {
    if (!account_server()) return std::unexpected(std::string(kAccountsOffText));
    const std::string verifier = random_code_verifier(32);
    const std::string id = core::base64url_encode(core::random_bytes(16));
    const std::string url = authorize_url(TOVIK_SITE_URL, provider, code_challenge(verifier));

    std::shared_ptr<SignInWaiter::Channel> channel;
    {
        // The account state holds the only reference, so that dropping it there ends this sign-in.
        auto waiter = std::make_shared<SignInWaiter>(id);
        channel = waiter->channel();
        // In place before the browser opens, so that a link that comes back at once finds it. An
        // older sign-in still waiting ends here.
        set_sign_in_waiter(std::move(waiter));
    }
    send_account_changed(needs);

    if (auto opened = needs.open_in_browser(url); !opened) {
        drop_own_waiter(id);
        send_account_changed(needs);
        return std::unexpected("Couldn't open your browser for " + std::string(provider_display_name(provider)) + ".");
    }
    auto outcome = provider_sign_in_task(needs, *channel, verifier, provider, wait);
    // After a link or a cancel the waiter has already been taken and this does nothing; after a
    // time-out it clears the slot.
    drop_own_waiter(id);
    send_account_changed(needs);
    return outcome;
}

void cancel_sign_in() {
    if (auto waiter = take_sign_in_waiter([](const SignInWaiter&) { return true; })) waiter->send(std::string());
}

void sign_out(AccountNeeds& needs) {
    // Copied before the session is cleared, since the server call at the end needs it. That call
    // comes last and its result is ignored, so the user is signed out here even without a
    // connection.
    auto token = current_access_token();
    store_session(std::nullopt);
    reset_sync_state();
    core::log_line("account: signed out");
    send_account_changed(needs);
    if (token) (void)account_request("auth/v1/logout?scope=local", Json::object(), token);
}

std::expected<void, std::string> delete_account(AccountNeeds& needs) {
    // The server goes first: when it fails, the local cleanup below is skipped.
    auto deleted = account_rpc("delete_account", Json::object());
    if (!deleted) return std::unexpected(deleted.error());
    store_session(std::nullopt);
    reset_sync_state();
    core::log_line("account: deleted");
    send_account_changed(needs);
    return {};
}

bool handle_sign_in_link(AccountNeeds& needs, std::string_view text) {
    // Only the comparison uses lower case; the link is sent on unchanged, as the values in it may
    // depend on case.
    if (!core::to_lower(text).starts_with(kSignInLinkPrefix)) return false;
    auto waiter = take_sign_in_waiter([](const SignInWaiter&) { return true; });
    if (!waiter) {
        core::log_line("account: a sign-in link came with no sign-in waiting");
        return false;
    }
    waiter->send(std::string(text));
    waiter.reset();
    needs.main_window().show_main_window();
    return true;
}

std::expected<void, std::string> finish_sign_in(AccountNeeds& needs, const Json& answer) {
    auto session = session_from_auth(answer);
    if (!session) return std::unexpected(session.error());
    core::log_line("account: signed in with " + core::log_safe(session->user.provider));
    // Stored before the event and the sync, so that whatever they set off finds the new session in
    // the account state.
    store_session(*session);
    send_account_changed(needs);
    needs.sync_now();
    return {};
}

}  // namespace tovik::account
