// The account session through a live keyring (run by tests/platform/credentials_secret_e2e.sh): a
// session with long provider tokens is stored, read back by a fresh account state, and deleted.
// Exit code 0 when every step behaves; prints the first step that does not.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "account/session.h"
#include "core/process_state.h"
#include "core/time.h"
#include "platform/linux/credentials_secret.h"
#include "platform/platform.h"

namespace {

int fail(const std::string& step, const std::string& detail) {
    std::fprintf(stderr, "FAIL %s: %s\n", step.c_str(), detail.c_str());
    return 1;
}

}  // namespace

int main() {
    using namespace tovik;
    platform::Platform p;
    auto store = std::make_shared<platform::linux_desktop::SecretServiceCredentials>();
    p.credentials = store;
    platform::install(p);

    // A provider's access token with its metadata easily passes 2,560 bytes.
    account::Session session{std::string(4096, 'a') + "\u00e9",
                             "refresh-1",
                             core::now(),
                             {"id-1", "ada@example.com", "google", "Ada \u00c5"}};
    account::store_session(session);
    core::put_back_process_state(core::ProcessState::Stores);  // as at the next start
    auto loaded = account::current_session();
    if (!loaded) return fail("read back", "no session after a restart");
    if (loaded->access_token != session.access_token || loaded->user.name != session.user.name ||
        loaded->expires_at != session.expires_at)
        return fail("read back", "the session changed on its way through the keyring");

    auto raw = store->read(account::kCredentialService, account::kSessionCredentialUser);
    if (!raw || !raw->has_value() || **raw != account::session_to_json(session))
        return fail("entry", "the entry doesn't hold the session's JSON form");

    account::store_session(std::nullopt);
    core::put_back_process_state(core::ProcessState::Stores);
    if (account::current_session()) return fail("sign out", "the session came back");
    auto gone = store->read(account::kCredentialService, account::kSessionCredentialUser);
    if (!gone || gone->has_value()) return fail("sign out", "the entry is still there");

    std::puts("account session keyring: ok");
    return 0;
}
