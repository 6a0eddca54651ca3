/*
 * Signs the user in to Google through the default browser and takes the connection down again. The
 * sign-in listens on a loopback port, opens the consent page with that port in the redirect
 * address, and reads connections until one brings back the flow's own state; its code is then
 * traded for Tokens, which go to the credential store. The connect command puts the working flag
 * and the change events around that flow, and the disconnect command clears the shared state
 * before it goes to the network. Neither holds the Google lock while it waits for the user or for
 * Google.
 */
#include "google/connect.h"

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "account/client.h"
#include "account/sign_in.h"
#include "core/http.h"
#include "core/log.h"
#include "core/text.h"
#include "google/loopback_listener.h"
#include "google/status.h"

namespace tovik::google {

namespace {

using core::Json;

// A socket closed when the holder goes.
class Socket {
public:
    // Takes over the handle, which may be -1: close_socket ignores negative handles, so the result
    // of listen_on_loopback can be wrapped before it is checked.
    explicit Socket(SocketHandle fd) : fd_(fd) {}
    ~Socket() { close_socket(fd_); }
    // A copy would close the same handle twice. This also leaves Socket without a move, which is
    // why each Knock is held by a unique_ptr.
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    SocketHandle fd() const { return fd_; }

private:
    SocketHandle fd_;
};

GoogleError failed(std::string_view text) { return {GoogleError::Kind::Failed, std::string(text)}; }

// How many connections are read side by side; one more closes the one that came first.
constexpr std::size_t kMostOpenConnections = 32;

// One connection to the loopback port while its request line comes: up to and including the first
// line feed, to the end of the stream, to `until` (steady clock; however slowly the bytes come) or to
// kMaxRequestLine bytes. Read errors end it.
struct Knock {
    explicit Knock(SocketHandle fd, std::chrono::steady_clock::time_point until) : socket(fd), until(until) {}
    Socket socket;
    std::chrono::steady_clock::time_point until;
    std::string line;
    bool ended = false;

    // Takes what has come; ended once the line is whole.
    void receive() {
        char buffer[8192];
        const long long n = receive_now(socket.fd(), buffer, sizeof buffer);
        // Nothing to read yet: the connection stays open for the next wait.
        if (n == -2) return;
        // The end of the stream or a read error. What came before stays in `line` and is still
        // parsed, so a request line cut short before its line feed can count.
        if (n <= 0) {
            ended = true;
            return;
        }
        const std::string_view got(buffer, static_cast<std::size_t>(n));
        if (auto lf = got.find('\n'); lf != std::string_view::npos) {
            // Whatever follows the line feed, such as the headers, is dropped; the flow needs only
            // the request line.
            line.append(got.substr(0, lf + 1));
            ended = true;
        } else {
            line.append(got);
        }
        // The last read can overshoot the limit: 16,000 bytes held plus 8,192 read make 24,192,
        // which request_line cuts back to 16,384.
        if (line.size() >= kMaxRequestLine) ended = true;
    }

    // The request line as read (empty when it is not UTF-8).
    std::string request_line() const {
        std::string out = line.substr(0, kMaxRequestLine);
        // An empty line has no query and so no state: the connection gets its page and the flow
        // goes on waiting.
        return core::valid_utf8(out) ? out : std::string();
    }
};

// One send may take only part of the bytes, hence the loop. It gives up silently on an error or a
// timeout, since the outcome of the sign-in doesn't depend on the page arriving.
void send_all(SocketHandle fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const long long n = send_some(fd, bytes.data(), bytes.size());
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// sodium_memcmp takes the same time wherever the bytes differ, so timing doesn't tell how much of
// a guess was right. It reads a.size() bytes from both sides, so the sizes must be compared first.
bool same_secret(std::string_view a, std::string_view b) {
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Trades the code for Tokens and stores them only when both scopes were granted. The verifier and
// redirect_uri must be the ones behind the consent address, because the token endpoint checks them
// against it.
std::expected<void, GoogleError> exchange_code(const GoogleClient& client, const std::string& code,
                                               const std::string& verifier, const std::string& redirect_uri) {
    auto answer = google_token_request({{"code", code},
                                        {"code_verifier", verifier},
                                        {"grant_type", "authorization_code"},
                                        {"redirect_uri", redirect_uri}},
                                       client.id, client.secret);
    if (!answer) return std::unexpected(answer.error());
    const std::string* refresh = core::json_text_member(*answer, "refresh_token");
    const std::string* access = core::json_text_member(*answer, "access_token");
    // Both are needed: an access token alone would run out with nothing to renew it.
    if (!refresh || !access) return std::unexpected(failed(kNoAccessText));
    // The user can tick the scopes one by one on Google's page, so an answer that succeeds may
    // still grant less than was asked.
    if (!grants_calendar_and_tasks(*answer)) {
        // Tokens Tovik won't keep are given back at once rather than left alive at Google.
        revoke_google_token(*refresh);
        return std::unexpected(failed(kTickBothText));
    }
    // A missing ID token is no failure; the connection is then stored without an email.
    const std::string* id_token = core::json_text_member(*answer, "id_token");
    store_google_tokens(Tokens{*refresh, *access, expiry_from_expires_in(*answer),
                               email_from_id_token(id_token ? std::optional(*id_token) : std::nullopt)});
    return {};
}

}  // namespace

std::string confirmation_answer() {
    // The length lets the browser finish the page while the socket is still open, which it is
    // during the code exchange.
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
           std::to_string(kConfirmationPage.size()) + "\r\nConnection: close\r\n\r\n" + std::string(kConfirmationPage);
}

// The challenge and state go in as they are, so they must already consist of characters that need
// no escaping in a query.
std::string consent_url(const GoogleClient& client, std::string_view redirect_uri, std::string_view challenge,
                        std::string_view state) {
    const std::string scope = "openid email " + std::string(kCalendarScope) + " " + std::string(kTasksScope);
    // access_type=offline asks for a refresh token, and prompt=consent makes Google give one again
    // to a user who agreed before. Without it exchange_code would fail.
    return google_endpoints().consent + "/o/oauth2/v2/auth?client_id=" + core::percent_encode(client.id) +
           "&redirect_uri=" + core::percent_encode(redirect_uri) +
           "&response_type=code&scope=" + core::percent_encode(scope) + "&code_challenge=" + std::string(challenge) +
           "&code_challenge_method=S256&state=" + std::string(state) +
           "&access_type=offline&include_granted_scopes=true&prompt=consent";
}

// For "GET /?state=ab&code=cd HTTP/1.1" the target is "/?state=ab&code=cd" and the answer
// "state=ab&code=cd". A target without "?" gives an empty text.
std::string callback_query_of(std::string_view line) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    std::size_t i = 0;
    while (i < line.size() && blank(line[i])) ++i;
    while (i < line.size() && !blank(line[i])) ++i;  // the method
    while (i < line.size() && blank(line[i])) ++i;
    std::size_t end = i;
    while (end < line.size() && !blank(line[end])) ++end;
    // With fewer than two words i equals line.size(), where substr gives an empty view instead of
    // throwing.
    const std::string_view target = line.substr(i, end - i);
    const auto q = target.find('?');
    return q == std::string_view::npos ? std::string() : std::string(target.substr(q + 1));
}

std::map<std::string, std::string> parse_callback_query(std::string_view query) {
    return account::parse_query_pairs(query);
}

// Compares whole pieces, so a longer scope that merely begins with one of the two doesn't count. A
// missing "scope" counts as nothing granted.
bool grants_calendar_and_tasks(const Json& answer) {
    const std::string* given = core::json_text_member(answer, "scope");
    const std::string scope = given ? *given : std::string();
    bool calendar = false;
    bool tasks = false;
    std::size_t start = 0;
    // For "a b" the pieces start at 0 and 2, then start becomes 4, past the size of 3, and the
    // loop ends. An empty scope yields one empty piece, which matches neither.
    while (start <= scope.size()) {
        auto end = scope.find(' ', start);
        if (end == std::string::npos) end = scope.size();
        const std::string_view piece = std::string_view(scope).substr(start, end - start);
        calendar = calendar || piece == kCalendarScope;
        tasks = tasks || piece == kTasksScope;
        start = end + 1;
    }
    return calendar && tasks;
}

std::expected<void, GoogleError> connect_google(GoogleNeeds& needs, const ConnectWaits& waits) {
    auto client = google_client();
    if (!client) return std::unexpected(GoogleError{GoogleError::Kind::NotSetUp, std::string(kNotSetUpText)});

    int port = 0;
    // The listener must be up before the browser opens: the redirect address needs its port, and
    // the redirect may come at once.
    Socket listener(listen_on_loopback(port));
    if (listener.fd() < 0) return std::unexpected(failed(kCouldNotStartText));

    const std::string redirect_uri = "http://127.0.0.1:" + std::to_string(port);
    // The verifier stays here until the code exchange and only its challenge goes to the browser,
    // so a code caught on the way can't be redeemed without it. The state marks the redirect that
    // belongs to this flow.
    const std::string verifier = account::random_code_verifier(32);
    const std::string state = account::random_code_verifier(16);
    const std::string challenge = account::code_challenge(verifier);

    if (!needs.open_in_browser(consent_url(*client, redirect_uri, challenge, state)))
        return std::unexpected(failed(kNoBrowserText));

    // Connections are read side by side, so that none (an idle one, a slow one) holds up the browser's
    // redirect: each has waits.receive for its whole request line, never past the flow's deadline, and
    // is answered as soon as its line is whole.
    const auto deadline = std::chrono::steady_clock::now() + waits.deadline;
    std::vector<std::unique_ptr<Knock>> knocks;
    std::vector<SocketHandle> sockets;
    std::vector<char> ready;
    for (;;) {
        auto now = std::chrono::steady_clock::now();
        if (now > deadline) return std::unexpected(failed(kTimedOutText));
        // Takes every waiting connection before the next wait; the listener is non-blocking, so
        // this ends with NoneYet instead of hanging.
        for (;;) {
            SocketHandle fd = -1;
            const AcceptResult accepted = accept_connection(listener.fd(), fd);
            if (accepted == AcceptResult::NoneYet) break;
            if (accepted == AcceptResult::Interrupted) continue;
            if (accepted == AcceptResult::Failed) return std::unexpected(failed(kStoppedText));
            // Erasing the Knock closes its socket without sending it the page.
            if (knocks.size() >= kMostOpenConnections) knocks.erase(knocks.begin());
            // Sending happens on this same thread, so a client that doesn't read its answer would
            // otherwise hold up the others without limit.
            set_send_timeout(fd, std::chrono::duration_cast<std::chrono::microseconds>(waits.receive));
            // With the default waits, a connection that comes 595 s into the flow has until 600 s,
            // not 605 s.
            knocks.push_back(std::make_unique<Knock>(fd, std::min(now + waits.receive, deadline)));
        }

        // The wait ends at the earliest of the flow's deadline, the poll interval and each
        // connection's own limit: with a poll of 200 ms and a connection that has 50 ms left, it
        // is 50 ms.
        auto wake = std::min(deadline, now + waits.poll);
        // The listener is at index 0, so knocks[i] belongs to sockets[i + 1] and ready[i + 1].
        sockets.assign(1, listener.fd());
        for (const auto& knock : knocks) {
            sockets.push_back(knock->socket.fd());
            wake = std::min(wake, knock->until);
        }
        ready.assign(sockets.size(), 0);
        // Rounded up, because 0.4 ms cut to 0 would make the loop spin until the moment came. A
        // limit already past gives a negative wait, raised to 0 because poll takes a negative one
        // as endless.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - now);
        const int polled = wait_any_readable(sockets, ready, std::max(wait, std::chrono::milliseconds(0)));
        if (polled == -1) return std::unexpected(failed(kStoppedText));
        if (polled == -2) continue;

        now = std::chrono::steady_clock::now();
        // Reading comes before the time check, so bytes that are there when the limit strikes are
        // still taken.
        for (std::size_t i = 0; i < knocks.size(); ++i) {
            if (ready[i + 1]) knocks[i]->receive();
            if (now >= knocks[i]->until) knocks[i]->ended = true;
        }
        // Each whole request is answered and closed, in the order the connections came.
        for (std::size_t i = 0; i < knocks.size();) {
            if (!knocks[i]->ended) {
                ++i;
                continue;
            }
            // Moved out before the erase so that the socket stays open for the answer; it closes
            // when this pass ends. The erase shifts the next connection to i, so i isn't advanced.
            const std::unique_ptr<Knock> knock = std::move(knocks[i]);
            knocks.erase(knocks.begin() + static_cast<std::ptrdiff_t>(i));
            const auto pairs = parse_callback_query(callback_query_of(knock->request_line()));
            send_all(knock->socket.fd(), confirmation_answer());

            const auto given = pairs.find("state");
            // A request without the right state, such as the browser asking for an icon, is passed
            // over and the wait goes on, so it can't end the sign-in.
            if (given == pairs.end() || !same_secret(given->second, state)) continue;
            if (auto code = pairs.find("code"); code != pairs.end())
                return exchange_code(*client, code->second, verifier, redirect_uri);
            auto error = pairs.find("error");
            // access_denied is OAuth's word for a user who refused. Another error, or a matching
            // state with neither code nor error, counts as a failure with a text.
            if (error != pairs.end() && error->second == "access_denied")
                return std::unexpected(GoogleError{GoogleError::Kind::Declined, std::string()});
            return std::unexpected(failed(kNotLetInText));
        }
    }
}

// After a success or a decline `problem` stays as it is; `working` goes off in every case.
void finish_google_connect(const std::expected<void, GoogleError>& result) {
    GoogleStateLock s;
    s->working = false;
    if (!result && result.error().kind != GoogleError::Kind::Declined) s->problem = result.error().message;
}

// Leaves the Tokens in place: store_google_tokens removes them afterwards and must not be called
// under the lock held here.
std::optional<std::string> take_google_for_disconnect() {
    GoogleStateLock s;
    s->events.clear();
    s->problem.reset();
    return s->tokens ? std::optional(s->tokens->refresh) : std::nullopt;
}

void revoke_google_token(const std::string& token) {
    core::HttpRequest request;
    request.method = "POST";
    request.url = google_endpoints().oauth + "/revoke";
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    // The token is encoded because characters such as "+" and "&" have a meaning of their own in a
    // form body.
    request.body = "token=" + core::percent_encode(token);
    request.connect_timeout = kGoogleRequestTimeout;
    request.total_timeout = kGoogleRequestTimeout;
    (void)core::http_send(request);
}

std::expected<void, std::string> google_connect_command(const GoogleNeedsHandle& needs, const ConnectWaits& waits) {
    mark_google_working();
    send_google_changed(*needs);
    std::expected<void, GoogleError> result;
    // An exception that got past here would skip finish_google_connect and leave `working` on.
    try {
        result = connect_google(*needs, waits);
    } catch (const std::exception& e) {
        result = std::unexpected(failed(e.what()));
    }
    // The state is settled before the event goes out, so a page that reads it on the event finds
    // the end of the flow.
    finish_google_connect(result);
    send_google_changed(*needs);
    if (!result) return std::unexpected(result.error().message);
    core::log_line("google: connected");
    start_after_connect_thread(needs);
    return {};
}

void google_disconnect_command(GoogleNeeds& needs) {
    // The refresh token must be taken before the store forgets it. Revoking comes last because it
    // can block for up to 20 s, and by then the user already sees the disconnect.
    auto refresh = take_google_for_disconnect();
    store_google_tokens(std::nullopt);
    core::log_line("google: disconnected");
    send_google_changed(needs);
    needs.main_window().emit_to_main(kTodosChangedEvent, Json());
    if (refresh) revoke_google_token(*refresh);
}

}  // namespace tovik::google
