// A loopback stand-in for Google: the consent page (sends the browser back with a code, or a refusal),
// the token endpoint (PKCE code and refresh grants), revoke, and the Calendar and Tasks calls, with
// scripted answers and refusals and a record of every request.
#pragma once

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/crypto.h"
#include "core/json.h"
#include "google/client.h"
#include "support/loopback_server.h"

namespace tovik::test {

// A connect runs through consent(), which stores a grant, then token(), which trades it for
// tokens, and then api(), which accepts any access token in the set. Tokens have no owner and
// access tokens never expire here; a test that wants a 401 scripts it or sends an unknown token.
// The mutex guards the tables and the record, and it is taken anew after record_or_refuse() has
// released it. The public script fields aren't guarded, so change them between requests.
class FakeGoogleServer {
public:
    struct Request {
        std::string method;
        std::string target;  // path and query as sent
        std::string authorization;
        std::string content_type;
        std::string body;
    };

    static constexpr const char* kClientId = "123456789012-test0client0id.apps.example";
    static constexpr const char* kCalendarScope = "https://www.googleapis.com/auth/calendar.events";
    static constexpr const char* kTasksScope = "https://www.googleapis.com/auth/tasks";

    FakeGoogleServer() {
        auto& s = server_.server();
        s.Get("/o/oauth2/v2/auth", [this](const httplib::Request& q, httplib::Response& r) { consent(q, r); });
        s.Post("/token", [this](const httplib::Request& q, httplib::Response& r) {
            // Runs before the request is recorded and without the mutex. A hook that blocks here
            // therefore doesn't hold up requests() or the other routes, but the waiting request
            // isn't in the record yet.
            if (on_token) on_token(field(form(q.body), "grant_type"));
            handle(q, r, &FakeGoogleServer::token);
        });
        s.Post("/revoke",
               [this](const httplib::Request& q, httplib::Response& r) { handle(q, r, &FakeGoogleServer::revoke); });
        const char* events = "/calendar/v3/calendars/primary/events";
        const char* tasks = "/tasks/v1/lists/@default/tasks";
        s.Get(events, [this](const httplib::Request& q, httplib::Response& r) {
            // The field is read when the request comes in, so a test can change the answer between
            // two calls.
            api(q, r, [this] { return calendar_answer; });
        });
        s.Post(events, [this](const httplib::Request& q, httplib::Response& r) {
            api(q, r, [this] {
                return core::Json{{"htmlLink", "https://calendar.example/event?eid=1"}, {"id", "event-1"}};
            });
        });
        s.Get(tasks,
              [this](const httplib::Request& q, httplib::Response& r) { api(q, r, [this] { return tasks_answer; }); });
        s.Post(tasks, [this](const httplib::Request& q, httplib::Response& r) {
            // The number grows before it is used, so the first task is "task-1". It is atomic
            // because api() calls this function outside the mutex.
            api(q, r, [this] { return core::Json{{"id", "task-" + std::to_string(++task_count_)}}; });
        });
        // Any task id is accepted, and the null answer makes api() send a 204.
        s.Patch(R"(/tasks/v1/lists/@default/tasks/(.+))",
                [this](const httplib::Request& q, httplib::Response& r) { api(q, r, [] { return core::Json(); }); });
        // The record, for tests that run this server as a process.
        s.Get("/__fake/requests", [this](const httplib::Request&, httplib::Response& r) {
            core::Json out = core::Json::array();
            for (const auto& q : requests())
                out.push_back({{"method", q.method}, {"target", q.target}, {"body", q.body}});
            reply(r, 200, out);
        });
        server_.start();
    }

    std::string base() const { return server_.url(""); }
    // The client pointed at this server for everything but the consent page, whose origin stays
    // `consent` (the test's browser goes there through consent_path()).
    google::GoogleEndpoints endpoints() const { return {base(), base(), base()}; }

    // ---- script ----
    // The scopes the consent page grants; declined: the browser comes back with error=access_denied.
    std::string granted_scope = std::string("openid email ") + kCalendarScope + " " + kTasksScope;
    bool declined = false;
    std::int64_t expires_in = 3599;
    // Without a value, the token answer has no id_token at all.
    std::optional<std::string> id_token_email = "ada@example.com";
    core::Json calendar_answer = core::Json{{"items", core::Json::array()}};
    core::Json tasks_answer = core::Json{{"items", core::Json::array()}};
    // Runs first in the token endpoint, before any scripted refusal (a test may hold the answer back there).
    std::function<void(const std::string& grant)> on_token;

    // The next request whose path starts with `path_prefix` gets this answer instead (once).
    void refuse_next(std::string path_prefix, int status, std::string body,
                     std::string content_type = "application/json") {
        refusals_.add(std::move(path_prefix), status, std::move(body), std::move(content_type));
    }
    // A refresh token the server knows, with an access token, as a connect would have left them.
    google::Tokens issue_tokens(core::SystemTime expires_at) {
        std::lock_guard lock(mutex_);
        const std::string refresh = "refresh-" + core::hex_encode(core::random_bytes(6));
        refresh_tokens_.insert(refresh);
        // The expiry time is only handed back to the caller. The server doesn't keep it and goes
        // on accepting the access token after it has passed.
        return {refresh, new_access_locked(), expires_at, "ada@example.com"};
    }

    // ---- record ----
    std::vector<Request> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::vector<Request> requests_to(std::string_view path_prefix) const {
        std::vector<Request> out;
        // Works on the copy that requests() makes under the lock. Locking here as well would
        // deadlock.
        for (auto& r : requests())
            if (r.target.starts_with(path_prefix)) out.push_back(r);
        return out;
    }
    std::vector<std::string> revoked() const {
        std::lock_guard lock(mutex_);
        return revoked_;
    }
    void clear_requests() {
        std::lock_guard lock(mutex_);
        requests_.clear();
    }

    // The form fields of a form body, in order (values percent-decoded).
    static std::vector<std::pair<std::string, std::string>> form(const std::string& body) {
        // "a=1&b" gives {"a", "1"} and {"b", ""}. Only values are decoded, names stay as sent, and
        // a "+" in a value stays a plus.
        std::vector<std::pair<std::string, std::string>> out;
        std::size_t start = 0;
        while (start < body.size()) {
            auto end = body.find('&', start);
            if (end == std::string::npos) end = body.size();
            const std::string piece = body.substr(start, end - start);
            const auto eq = piece.find('=');
            out.emplace_back(piece.substr(0, eq),
                             eq == std::string::npos ? "" : httplib::detail::decode_url(piece.substr(eq + 1), false));
            // For the last piece end is the body's size, so start moves past it and the loop
            // stops. A trailing "&" adds no empty field.
            start = end + 1;
        }
        return out;
    }

private:
    struct Grant {
        std::string challenge;
        std::string redirect_uri;
        std::string scope;
    };

    template <typename F>
    void handle(const httplib::Request& q, httplib::Response& r, F handler) {
        if (record_or_refuse(q, r)) return;
        (this->*handler)(q, r);
    }

    // Records the request; true when a scripted refusal answered it.
    bool record_or_refuse(const httplib::Request& q, httplib::Response& r) {
        // The lock ends with this method, so callers must take it again before they touch the
        // tables.
        std::lock_guard lock(mutex_);
        // The request is recorded before the refusals are tried, so a refused one is in the record
        // too.
        requests_.push_back({q.method, q.target.empty() ? q.path : q.target, q.get_header_value("Authorization"),
                             q.get_header_value("Content-Type"), q.body});
        return refusals_.answer(q, r);
    }

    static void reply(httplib::Response& r, int status, const core::Json& body) {
        r.status = status;
        r.set_content(core::json_compact(body), "application/json");
    }

    // The first field of that name wins, and a missing one reads as an empty string.
    static std::string field(const std::vector<std::pair<std::string, std::string>>& fields, const std::string& name) {
        for (const auto& [k, v] : fields)
            if (k == name) return v;
        return {};
    }

    // The caller must hold mutex_.
    std::string new_access_locked() {
        const std::string access = "access-" + core::hex_encode(core::random_bytes(6));
        access_tokens_.insert(access);
        return access;
    }

    void consent(const httplib::Request& q, httplib::Response& r) {
        if (record_or_refuse(q, r)) return;
        std::lock_guard lock(mutex_);
        const std::string back = q.get_param_value("redirect_uri");
        const std::string state = q.get_param_value("state");
        // The method name must be exactly "S256". A bad request gets a plain 400 here and doesn't
        // send the browser back.
        if (q.get_param_value("client_id") != kClientId || q.get_param_value("code_challenge_method") != "S256" ||
            q.get_param_value("response_type") != "code" || back.empty()) {
            r.status = 400;
            return;
        }
        if (declined) {
            // The state goes back with a refusal too, so the client can match it to its attempt.
            // No grant is stored.
            r.set_redirect(back + "?error=access_denied&state=" + state);
            return;
        }
        const std::string code = "4/code-" + core::hex_encode(core::random_bytes(6));
        // The scope is fixed at consent, so changing granted_scope afterwards doesn't alter what
        // this code yields.
        grants_[code] = {q.get_param_value("code_challenge"), back, granted_scope};
        // The code contains a "/" and the scopes are separated by spaces, so both must be encoded
        // to survive as query values.
        r.set_redirect(back + "?state=" + state + "&code=" + httplib::detail::encode_query_param(code) +
                       "&scope=" + httplib::detail::encode_query_param(granted_scope));
    }

    void token(const httplib::Request& q, httplib::Response& r) {
        const auto fields = form(q.body);
        const std::string grant = field(fields, "grant_type");
        std::lock_guard lock(mutex_);
        if (field(fields, "client_id") != kClientId) return reply(r, 401, {{"error", "invalid_client"}});
        if (grant == "refresh_token") {
            // Unlike a code, a refresh token isn't used up: it stays in the set, and the answer
            // carries no new one.
            if (!refresh_tokens_.contains(field(fields, "refresh_token")))
                return reply(r, 400, {{"error", "invalid_grant"}});
            return reply(r, 200,
                         {{"access_token", new_access_locked()}, {"expires_in", expires_in}, {"token_type", "Bearer"}});
        }
        if (grant != "authorization_code") return reply(r, 400, {{"error", "unsupported_grant_type"}});
        auto it = grants_.find(field(fields, "code"));
        if (it == grants_.end()) return reply(r, 400, {{"error", "invalid_grant"}});
        const Grant g = it->second;
        // Erased before the checks below, so a wrong verifier or redirect address also uses up the
        // code.
        grants_.erase(it);
        if (core::base64url_encode(core::sha256_digest(field(fields, "code_verifier"))) != g.challenge ||
            field(fields, "redirect_uri") != g.redirect_uri)
            return reply(r, 400, {{"error", "invalid_grant"}});
        const std::string refresh = "refresh-" + core::hex_encode(core::random_bytes(6));
        refresh_tokens_.insert(refresh);
        core::Json answer = {{"access_token", new_access_locked()},
                             {"refresh_token", refresh},
                             {"expires_in", expires_in},
                             {"scope", g.scope},
                             {"token_type", "Bearer"}};
        if (id_token_email) {
            const std::string payload = core::Json{{"email", *id_token_email}, {"sub", "1"}}.dump();
            // Only the middle of the three dot-separated parts is built here, from the scripted
            // e-mail. The outer two are fixed text, so the token suits only a client that reads
            // the payload without checking a signature.
            answer["id_token"] = "eyJhbGciOiJSUzI1NiJ9." + core::base64url_encode(payload) + ".c2ln";
        }
        reply(r, 200, answer);
    }

    void revoke(const httplib::Request& q, httplib::Response& r) {
        std::lock_guard lock(mutex_);
        const std::string token = field(form(q.body), "token");
        // Every token is noted and answered with 200, even an unknown one. Only refresh tokens are
        // withdrawn; an access token goes on working.
        revoked_.push_back(token);
        refresh_tokens_.erase(token);
        r.status = 200;
    }

    void api(const httplib::Request& q, httplib::Response& r, const std::function<core::Json()>& answer) {
        if (record_or_refuse(q, r)) return;
        core::Json body;
        {
            std::lock_guard lock(mutex_);
            const std::string auth = q.get_header_value("Authorization");
            if (!access_tokens_.contains(auth.starts_with("Bearer ") ? auth.substr(7) : std::string()))
                return reply(r, 401, {{"error", {{"code", 401}, {"message", "Invalid Credentials"}}}});
        }
        // Called after the lock is released, so an answer function may use the methods that take
        // the mutex.
        body = answer();
        if (body.is_null()) {
            r.status = 204;
            return;
        }
        reply(r, 200, body);
    }

    mutable std::mutex mutex_;
    std::vector<Request> requests_;
    ScriptedAnswers refusals_;
    std::map<std::string, Grant> grants_;
    std::set<std::string> refresh_tokens_;
    std::set<std::string> access_tokens_;
    std::vector<std::string> revoked_;
    std::atomic<int> task_count_{0};
    LoopbackServer server_;  // last: stopped before the state its handlers use is destroyed
};

}  // namespace tovik::test
