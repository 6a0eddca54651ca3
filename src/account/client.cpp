/*
 * Sends the account server's HTTP requests and turns the replies into JSON or a text for the
 * pages. account_request does the sending, and auth_request and account_rpc build on it with a
 * path prefix. account_rpc takes a copy of the session from account/session.h, renews it through
 * auth_request when it is about to run out, and stores the result before it calls the procedure.
 * Nothing is cached here: the session belongs to the account state, and the server's address is
 * read again for each request.
 */
#include "account/client.h"

#include "account/session.h"
#include "core/crypto.h"
#include "core/http.h"
#include "core/log.h"
#include "core/text.h"
#include "core/time.h"

// The account server supplied with the build (CMake cache variables of the same names).
#ifndef TOVIK_SUPABASE_URL
#error "TOVIK_SUPABASE_URL must be defined by the build"
#endif
#ifndef TOVIK_SUPABASE_ANON_KEY
#error "TOVIK_SUPABASE_ANON_KEY must be defined by the build"
#endif

namespace tovik::account {

namespace {

using core::Json;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A 429 is answered before the body is looked at, so its wording is fixed. For other statuses the
// first of the four keys that holds a string wins: {"error": "x", "error_description": "Code too
// old"} gives "Code too old", since the description is tried first.
AccountError refusal(long status, const std::string& body) {
    const auto code = static_cast<std::uint16_t>(status);
    if (status == 429) return {std::string(kTooManyTriesText), code};
    if (auto value = core::json_from_slice(body); value && value->is_object()) {
        for (std::string_view key : {"error_description", "msg", "message", "error"}) {
            auto it = value->find(std::string(key));
            if (it != value->end() && it->is_string()) return {it->get<std::string>(), code};
        }
    }
    return {said_no_text(status), code};
}

}  // namespace

std::string said_no_text(long status) {
    return "The account server said no (" + std::to_string(status) + "). Try again.";
}

std::optional<AccountServer> account_server() {
    std::string base = core::env_text_or("TOVIK_SUPABASE_URL", TOVIK_SUPABASE_URL);
    std::string key = core::env_text_or("TOVIK_SUPABASE_ANON_KEY", TOVIK_SUPABASE_ANON_KEY);
    if (base.empty() || key.empty()) return std::nullopt;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return AccountServer{std::move(base), std::move(key)};
}

std::expected<Json, AccountError> account_request(std::string_view path, const std::optional<Json>& body,
                                                  const std::optional<std::string>& token) {
    auto server = account_server();
    if (!server) return std::unexpected(AccountError{std::string(kAccountsOffText), 0});
    core::HttpRequest request;
    request.url = server->base + "/" + std::string(path);
    request.method = body ? "POST" : "GET";
    request.headers = {{"apikey", server->anon_key},
                       {"Authorization", "Bearer " + (token ? *token : server->anon_key)}};
    if (body) {
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = core::json_compact(*body);
    }
    request.connect_timeout = kAccountRequestTimeout;
    request.total_timeout = kAccountRequestTimeout;
    auto reply = core::http_send(request);
    // Status 0 sets this failure apart from a refusal; account_rpc relies on it to keep the
    // session when the network is down.
    if (!reply || reply->status < 100) return std::unexpected(AccountError{std::string(kUnreachableText), 0});
    if (reply->status < 400) {
        // A successful reply needn't carry JSON, so a body that doesn't parse gives null rather
        // than an error.
        auto value = core::json_from_slice(reply->body);
        return value ? std::move(*value) : Json();
    }
    return std::unexpected(refusal(reply->status, reply->body));
}

std::expected<Json, AccountError> auth_request(std::string_view path, const std::optional<Json>& body) {
    return account_request("auth/v1/" + std::string(path), body, std::nullopt);
}

std::expected<Json, std::string> account_rpc(std::string_view name, const Json& body) {
    auto session = current_session();
    if (!session) return std::unexpected(std::string(kSignedOutText));
    // With exactly 60 seconds left the renewal already happens; with 61 left the call goes
    // straight out.
    if (session->expires_at - core::now() <= kRefreshMargin) {
        auto renewed = auth_request("token?grant_type=refresh_token", Json{{"refresh_token", session->refresh_token}});
        if (!renewed) {
            // Only these two statuses end the session. No answer (status 0), a 429 or a 500 leaves
            // it stored, so that a passing failure doesn't sign the user out.
            if (renewed.error().status == 400 || renewed.error().status == 401) {
                store_session(std::nullopt);
                core::log_line("account: session ended (" + core::log_safe(renewed.error().message) + ")");
                return std::unexpected(std::string(kSessionEndedText));
            }
            return std::unexpected(renewed.error().message);
        }
        auto fresh = session_from_auth(*renewed);
        if (!fresh) return std::unexpected(fresh.error());
        // Stored before the procedure is called, so the renewed tokens stay for later callers even
        // when the procedure fails.
        store_session(*fresh);
        session = std::move(*fresh);
    }
    auto answer = account_request("rest/v1/rpc/" + std::string(name), body, session->access_token);
    if (!answer) return std::unexpected(answer.error().message);
    return std::move(*answer);
}

std::string random_code_verifier(std::size_t n) {
    std::string bytes;
    while (bytes.size() < n) bytes += core::uuid_v4_bytes();
    bytes.resize(n);
    return core::base64url_encode(bytes);
}

// Works in two passes, because one character can be spread over several escapes: "%C3%A9" must be
// two joined bytes before it can be read as one character. An escaped "+" survives the first pass:
// "a%2Bb+c" becomes "a+b c".
std::string percent_decode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            bytes += ' ';
        } else if (c == '%' && text.size() - i >= 3) {
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                bytes += static_cast<char>(high * 16 + low);
                i += 2;
            }
            // Otherwise the "%" alone is dropped and the next byte is read normally.
        } else {
            bytes += c;
        }
    }
    std::string out;
    out.reserve(bytes.size());
    core::for_each_char(bytes, [&out](char32_t cp, std::size_t) { core::append_utf8(out, cp); });
    return out;
}

}  // namespace tovik::account
