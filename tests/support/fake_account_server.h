// A loopback stand-in for the account server: e-mail codes, code checks, PKCE and refresh grants,
// sign-out and remote procedures (the settings sync's "sync_settings" among them), with scripted
// refusals and a record of every request.
#pragma once

#include <httplib.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/crypto.h"
#include "core/json.h"
#include "core/time.h"
#include "support/loopback_server.h"

namespace tovik::test {

// Most routes pass through handle(), which records the request, looks for a scripted refusal and
// checks the key before the route's own handler runs. The tables are guarded by mutex_, as
// requests arrive on the server's threads while the test reads from its own. Methods ending in
// _locked expect the caller to hold that mutex, which isn't recursive. The public script fields
// are read by the handlers but written without the lock, so set them while no request is running.
class FakeAccountServer {
public:
    struct Request {
        std::string method;
        std::string target;  // path and query as sent
        std::string apikey;
        std::string authorization;
        std::string content_type;
        std::string body;
    };
    // A remote procedure: the signed-in user's id and the argument object; the answer's JSON (null: 204).
    using Rpc = std::function<core::Json(const std::string& user_id, const core::Json& body)>;

    static constexpr const char* kAnonKey = "anon.test-key.signature";

    FakeAccountServer() {
        auto& s = server_.server();
        s.Post("/auth/v1/otp", [this](const httplib::Request& q, httplib::Response& r) { handle(q, r, &FakeAccountServer::otp); });
        s.Post("/auth/v1/verify", [this](const httplib::Request& q, httplib::Response& r) { handle(q, r, &FakeAccountServer::verify); });
        s.Post("/auth/v1/token", [this](const httplib::Request& q, httplib::Response& r) { handle(q, r, &FakeAccountServer::token); });
        s.Post("/auth/v1/logout", [this](const httplib::Request& q, httplib::Response& r) {
            // Sign-out touches no table, so tokens handed out earlier keep working; a test that
            // needs a dead one calls expire_access_token.
            handle(q, r, [](FakeAccountServer&, const httplib::Request&, httplib::Response& res) { res.status = 204; });
        });
        // The bracketed part of the pattern becomes matches[1], which rpc() takes as the
        // procedure's name. A name with a digit or a dash matches no route.
        s.Post(R"(/rest/v1/rpc/([A-Za-z_]+))", [this](const httplib::Request& q, httplib::Response& r) {
            handle(q, r, &FakeAccountServer::rpc);
        });
        // Query parameters aren't passed on: a GET without a body calls the procedure with an
        // empty object.
        s.Get(R"(/rest/v1/rpc/([A-Za-z_]+))", [this](const httplib::Request& q, httplib::Response& r) {
            handle(q, r, &FakeAccountServer::rpc);
        });
        // The product site's authorisation page: remembers the challenge and sends the browser back with a code.
        s.Get("/auth/v1/authorize", [this](const httplib::Request& q, httplib::Response& r) { authorize(q, r); });
        // The user record and its tokens stay, so signing in again with the same address gives the
        // same user id, now with no synced settings.
        rpcs_["delete_account"] = [this](const std::string& user_id, const core::Json&) {
            std::lock_guard lock(mutex_);
            deleted_users_.push_back(user_id);
            synced_.erase(user_id);
            return core::Json();
        };
        rpcs_["sync_settings"] = [this](const std::string& user_id, const core::Json& body) {
            return sync_settings(user_id, body);
        };
        // Starts only after the routes and procedures are in place, so the first request already
        // finds them.
        server_.start();
    }

    std::string base() const { return server_.url(""); }
    int port() const { return server_.port(); }

    // ---- script ----
    // The code every mailed address gets.
    std::string code = "123456";
    // Lifetime of the access tokens handed out, in seconds.
    std::int64_t expires_in = 3600;
    // The provider and metadata of the users signed in through the browser.
    core::Json browser_user_metadata = {{"full_name", "Ada Lovelace"}};

    // The next request whose path starts with `path_prefix` gets this answer instead (once).
    void refuse_next(std::string path_prefix, int status, std::string body, std::string content_type = "application/json") {
        refusals_.add(std::move(path_prefix), status, std::move(body), std::move(content_type));
    }
    void set_rpc(const std::string& name, Rpc rpc) {
        std::lock_guard lock(mutex_);
        // This also replaces a built-in procedure. A call already under way finishes with the old
        // one, as rpc() works on its own copy.
        rpcs_[name] = std::move(rpc);
    }
    // The procedure now answering `name` (the built-in one unless set_rpc replaced it).
    Rpc current_rpc(const std::string& name) const {
        std::lock_guard lock(mutex_);
        auto it = rpcs_.find(name);
        // The result is a copy, so a test can wrap a procedure: fetch it here, then give set_rpc a
        // function that calls it. For an unknown name the result is an empty function, which must
        // not be called.
        return it == rpcs_.end() ? Rpc() : it->second;
    }
    // Makes an access token unknown (as if it had expired on the server).
    void expire_access_token(const std::string& token) {
        std::lock_guard lock(mutex_);
        // The refresh token is left alone, so the client can still get a new access token with it.
        access_tokens_.erase(token);
    }
    // A session as the server would hand it out, without a request.
    core::Json issue_session(const std::string& email, const std::string& provider) {
        std::lock_guard lock(mutex_);
        return token_answer_locked(user_locked(email, provider));
    }

    // Puts one setting into a user's synced set, as if another computer had sent it.
    void put_synced(const std::string& user_id, const std::string& key, core::Json value, std::string at) {
        std::lock_guard lock(mutex_);
        // No times are compared here: even an older "at" replaces the stored entry. The fresh
        // sequence number is above every cursor handed out so far, so the user's next sync
        // receives the entry.
        synced_[user_id][key] = {std::move(value), std::move(at), ++sync_seq_};
    }

    // ---- record ----
    // A user's synced set: key -> {"at", "value"}.
    core::Json synced(const std::string& user_id) const {
        std::lock_guard lock(mutex_);
        core::Json out = core::Json::object();
        if (auto it = synced_.find(user_id); it != synced_.end()) {
            for (const auto& [key, entry] : it->second) out[key] = {{"at", entry.at}, {"value", entry.value}};
        }
        return out;
    }
    // The user id the server gave an address (signing in creates it).
    std::string user_id(const std::string& email, const std::string& provider = "email") {
        std::lock_guard lock(mutex_);
        // Asking for an unknown address creates the user too. The provider counts only then; for a
        // known address it is ignored.
        return user_locked(email, provider).id;
    }
    std::vector<Request> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::vector<std::string> deleted_users() const {
        std::lock_guard lock(mutex_);
        return deleted_users_;
    }
    void clear_requests() {
        std::lock_guard lock(mutex_);
        requests_.clear();
    }

private:
    struct UserRecord {
        std::string id;
        std::string email;
        std::string provider;
    };
    struct Grant {
        std::string challenge;
        std::string provider;
    };

    // Two orders are kept side by side: "at" decides which of two writes wins, and seq decides
    // what a client hasn't seen yet. An entry with an old "at" can therefore still be news to a
    // client.
    struct SyncedEntry {
        core::Json value;
        std::string at;     // as the sender wrote it
        std::uint64_t seq;  // the server's change counter when it was stored
    };

    using Handler = void (*)(FakeAccountServer&, const httplib::Request&, httplib::Response&);

    // Takes either a member function or a plain callable. The inner block ends before the handler
    // is called because the handlers lock mutex_ themselves.
    template <typename F>
    void handle(const httplib::Request& q, httplib::Response& r, F handler) {
        {
            std::lock_guard lock(mutex_);
            std::string target = q.target.empty() ? q.path : q.target;
            // Recorded before any check, so refused requests and those with a wrong key also show
            // up in requests().
            requests_.push_back({q.method, target, q.get_header_value("apikey"), q.get_header_value("Authorization"),
                                 q.get_header_value("Content-Type"), q.body});
            // A scripted refusal comes before the key check, so it is given even to a request with
            // a wrong key.
            if (refusals_.answer(q, r)) return;
            if (q.get_header_value("apikey") != kAnonKey) return reply(r, 401, {{"message", "Invalid API key"}});
        }
        // The choice must be made at compile time, since neither call compiles for the other kind
        // of handler.
        if constexpr (std::is_member_function_pointer_v<F>) {
            (this->*handler)(q, r);
        } else {
            handler(*this, q, r);
        }
    }

    static void reply(httplib::Response& r, int status, const core::Json& body) {
        r.status = status;
        r.set_content(core::json_compact(body), "application/json");
    }

    // Broken JSON and JSON that isn't an object both give nullopt, so callers can look up keys
    // without checking the type again.
    static std::optional<core::Json> body_of(const httplib::Request& q) {
        auto value = core::json_from_slice(q.body);
        if (!value || !value->is_object()) return std::nullopt;
        return *value;
    }

    // A missing key and a value that isn't a string both come back as an empty string, so the
    // handlers refuse them in the same way as a wrong value.
    static std::string text(const core::Json& body, const char* key) {
        auto it = body.find(key);
        return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
    }

    UserRecord user_locked(const std::string& email, const std::string& provider) {
        auto& user = users_[email];
        // The lookup above has already inserted the record, so the size includes the new user: the
        // first address gets "user-1", the second "user-2". Records are never erased, so an id
        // isn't given out twice.
        if (user.id.empty()) user = {"user-" + std::to_string(users_.size()), email, provider};
        return user;
    }

    // Adds a new token pair without cancelling older ones, so one user can have several sessions
    // at once. Both tokens lead back to the user by e-mail, the key of users_.
    core::Json token_answer_locked(const UserRecord& user) {
        const std::string access = "access-" + core::hex_encode(core::random_bytes(8));
        const std::string refresh = "refresh-" + core::hex_encode(core::random_bytes(8));
        access_tokens_[access] = user.email;
        refresh_tokens_[refresh] = user.email;
        core::Json u = {{"id", user.id}, {"email", user.email}, {"app_metadata", {{"provider", user.provider}}}};
        if (user.provider != "email") u["user_metadata"] = browser_user_metadata;
        return {{"access_token", access}, {"refresh_token", refresh}, {"expires_in", expires_in},
                {"token_type", "bearer"}, {"user", u}};
    }

    void otp(const httplib::Request& q, httplib::Response& r) {
        auto body = body_of(q);
        // Nothing is mailed or remembered. verify() compares with the scripted code alone, so it
        // also works for an address that never asked for one.
        if (!body || text(*body, "email").find('@') == std::string::npos)
            return reply(r, 400, {{"msg", "Unable to validate email address: invalid format"}});
        r.status = 200;
        r.set_content("{}", "application/json");
    }

    void verify(const httplib::Request& q, httplib::Response& r) {
        auto body = body_of(q);
        std::lock_guard lock(mutex_);
        // The empty check must stay first, as the tests after it dereference body.
        if (!body || text(*body, "type") != "email" || text(*body, "token") != code)
            return reply(r, 403, {{"code", 403}, {"error_code", "otp_expired"}, {"msg", "Token has expired or is invalid"}});
        reply(r, 200, token_answer_locked(user_locked(text(*body, "email"), "email")));
    }

    void token(const httplib::Request& q, httplib::Response& r) {
        auto body = body_of(q);
        const std::string grant = q.get_param_value("grant_type");
        std::lock_guard lock(mutex_);
        if (!body) return reply(r, 400, {{"msg", "bad body"}});
        if (grant == "refresh_token") {
            auto it = refresh_tokens_.find(text(*body, "refresh_token"));
            if (it == refresh_tokens_.end())
                return reply(r, 400, {{"msg", "Invalid Refresh Token: Refresh Token Not Found"}});
            // Copied before the erase, which destroys the string that the iterator points to.
            const std::string email = it->second;
            // A refresh token works once: the answer carries its successor, and using the old one
            // again gives a 400.
            refresh_tokens_.erase(it);
            return reply(r, 200, token_answer_locked(users_[email]));
        }
        if (grant == "pkce") {
            auto it = grants_.find(text(*body, "auth_code"));
            if (it == grants_.end()) return reply(r, 404, {{"msg", "invalid flow state, no valid flow state found"}});
            const std::string verifier = text(*body, "code_verifier");
            const Grant g = it->second;
            // The code is used up before the verifier is checked, so after a failed try the client
            // needs a new code from the authorisation page.
            grants_.erase(it);
            // The challenge must equal the unpadded or padded form that base64url_encode gives for
            // the SHA-256 digest of the verifier, compared as text.
            if (core::base64url_encode(core::sha256_digest(verifier)) != g.challenge)
                return reply(r, 400, {{"msg", "code challenge does not match previously saved code verifier"}});
            // The address is built from the provider's name alone, so every browser sign-in
            // through one provider lands on the same user.
            return reply(r, 200, token_answer_locked(user_locked(g.provider + "-user@example.com", g.provider)));
        }
        reply(r, 400, {{"msg", "unsupported grant type"}});
    }

    void rpc(const httplib::Request& q, httplib::Response& r) {
        const std::string name = q.matches[1];
        const std::string auth = q.get_header_value("Authorization");
        Rpc call;
        std::string user_id;
        {
            std::lock_guard lock(mutex_);
            // The 7 is the length of "Bearer " with its space. A header without that prefix is
            // handled like an unknown token and gets the 401.
            auto token = access_tokens_.find(auth.starts_with("Bearer ") ? auth.substr(7) : std::string());
            if (token == access_tokens_.end()) return reply(r, 401, {{"code", "PGRST301"}, {"message", "JWT expired"}});
            user_id = users_[token->second].id;
            auto it = rpcs_.find(name);
            if (it == rpcs_.end()) return reply(r, 404, {{"message", "Could not find the function"}});
            // The function is copied out so that it can run after the lock is gone. The built-in
            // procedures take mutex_ themselves and would deadlock if called from inside this
            // block.
            call = it->second;
        }
        auto body = body_of(q);
        // A missing or unusable body becomes an empty object, so a procedure can use body.find
        // without checking the type.
        core::Json answer = call(user_id, body ? *body : core::Json::object());
        if (answer.is_null()) {
            r.status = 204;
            return;
        }
        reply(r, 200, answer);
    }

    // Keeps each incoming entry whose "at" is later than the stored one's (a tie keeps the stored one),
    // then answers every entry stored after the cursor "since" (the just stored ones included) and
    // the new cursor "now": the change counter as text.
    core::Json sync_settings(const std::string& user_id, const core::Json& body) {
        std::lock_guard lock(mutex_);
        auto& set = synced_[user_id];
        if (auto incoming = body.find("incoming"); incoming != body.end() && incoming->is_object()) {
            for (const auto& [key, entry] : incoming->items()) {
                // A malformed entry is skipped by itself; the rest of the batch is still stored.
                if (!entry.is_object() || !entry.contains("at") || !entry["at"].is_string()) continue;
                const std::string at = entry["at"].get<std::string>();
                auto when = core::parse_rfc3339(at);
                if (!when) continue;
                if (auto stored = set.find(key); stored != set.end()) {
                    auto stored_when = core::parse_rfc3339(stored->second.at);
                    // Parsed times are compared, not their text. A stored time that can't be
                    // parsed, which put_synced allows, gives way to the incoming entry.
                    if (stored_when && *stored_when >= *when) continue;
                }
                // Each stored entry gets its own number, so a cursor can fall between two entries
                // of one batch. An entry without a value is stored as null.
                set[key] = {entry.contains("value") ? entry["value"] : core::Json(), at, ++sync_seq_};
            }
        }
        std::uint64_t since = 0;
        if (auto cursor = body.find("since"); cursor != body.end() && cursor->is_string()) {
            const std::string& text = cursor->get_ref<const std::string&>();
            // On text that doesn't start with a number, from_chars leaves since at 0, and the
            // client gets the full set, just as it does without a cursor.
            std::from_chars(text.data(), text.data() + text.size(), since);
        }
        core::Json entries = core::Json::object();
        for (const auto& [key, entry] : set) {
            // With the counter at 5 and a cursor of "3", the entries numbered 4 and 5 are sent and
            // "now" becomes "5". Sending that back yields only later changes. The counter is
            // shared by all users, so gaps in one user's numbers are normal.
            if (entry.seq > since) entries[key] = {{"at", entry.at}, {"value", entry.value}};
        }
        return {{"entries", entries}, {"now", std::to_string(sync_seq_)}};
    }

    void authorize(const httplib::Request& q, httplib::Response& r) {
        std::lock_guard lock(mutex_);
        // A browser opening this page sends no API key, so the route doesn't use handle(). It
        // makes its own record, with the header and body fields left empty, and scripted refusals
        // don't apply to it.
        requests_.push_back({q.method, q.target, "", "", "", ""});
        const std::string provider = q.get_param_value("provider");
        const std::string back = q.get_param_value("redirect_to");
        if (q.get_param_value("code_challenge_method") != "s256" || back.empty()) {
            r.status = 400;
            return;
        }
        const std::string code_value = "code-" + core::hex_encode(core::random_bytes(8));
        // The challenge waits here until token() is called with this code, which links the
        // browser's visit to the client's own request.
        grants_[code_value] = {q.get_param_value("code_challenge"), provider};
        // The address may already have a query, in which case the code is joined with "&". The
        // code holds only letters, digits and a dash, so it needs no encoding.
        r.set_redirect(back + (back.find('?') == std::string::npos ? "?" : "&") + "code=" + code_value);
    }

    mutable std::mutex mutex_;
    std::vector<Request> requests_;
    ScriptedAnswers refusals_;
    std::map<std::string, UserRecord> users_;
    std::map<std::string, std::string> access_tokens_;   // token -> email
    std::map<std::string, std::string> refresh_tokens_;  // token -> email
    std::map<std::string, Grant> grants_;                // code -> challenge
    std::map<std::string, Rpc> rpcs_;
    std::vector<std::string> deleted_users_;
    std::map<std::string, std::map<std::string, SyncedEntry>> synced_;  // user id -> key -> entry
    std::uint64_t sync_seq_ = 0;
    LoopbackServer server_;  // last: stopped before the state its handlers use is destroyed
};

}  // namespace tovik::test
