// Runs the Secret Service credential store against a live keyring (see credentials_secret_e2e.sh).
// Exit code 0 when every step behaves; prints the first step that does not.
#include <cstdio>
#include <string>

#include "platform/linux/credentials_secret.h"

using tovik::platform::linux_desktop::SecretServiceCredentials;

namespace {

// Returns the exit code, so that main can print and leave in one statement. The steps build on
// each other in one keyring, and a later step would prove little once an earlier one has failed.
int fail(const std::string& step, const std::string& detail) {
    std::fprintf(stderr, "FAIL %s: %s\n", step.c_str(), detail.c_str());
    return 1;
}

}  // namespace

int main() {
    SecretServiceCredentials store;
    const std::string service = "Tovik";

    // A read has two layers: the outer result carries an error, and an empty optional inside it
    // means that nothing is stored. A user without an entry must give the second, not the first.
    auto missing = store.read(service, "nobody");
    if (!missing) return fail("read missing", missing.error());
    if (missing->has_value()) return fail("read missing", "found a secret");

    // The accented letter checks that text beyond ASCII comes back unchanged.
    if (auto w = store.write(service, "velmo", "sk-first \u00e9"); !w) return fail("write", w.error());
    if (auto w = store.write(service, "google", "{\"refresh\":\"r\"}"); !w) return fail("write other user", w.error());
    auto first = store.read(service, "velmo");
    if (!first || !first->has_value() || **first != "sk-first \u00e9")
        return fail("read back", first ? "wrong value" : first.error());

    if (auto w = store.write(service, "velmo", "sk-second"); !w) return fail("overwrite", w.error());
    auto second = store.read(service, "velmo");
    if (!second || !second->has_value() || **second != "sk-second") return fail("read overwritten", "wrong value");

    auto other_service = store.read("Other", "velmo");
    if (!other_service || other_service->has_value()) return fail("other service", "found a secret");

    // The length 3 is given because a string built from the literal alone would end at "a". The
    // write must be refused with this exact text.
    auto zero = store.write(service, "velmo", std::string("a\0b", 3));
    if (zero || zero.error() != "the secret holds a zero byte") return fail("zero byte", "was accepted");

    if (auto r = store.remove(service, "velmo"); !r) return fail("remove", r.error());
    // Removing what is already gone counts as success.
    if (auto r = store.remove(service, "velmo"); !r) return fail("remove again", r.error());
    auto gone = store.read(service, "velmo");
    if (!gone || gone->has_value()) return fail("read removed", "still there");
    // Both entries share the service, so this shows that remove matched the user too.
    auto kept = store.read(service, "google");
    if (!kept || !kept->has_value() || **kept != "{\"refresh\":\"r\"}") return fail("other user kept", "lost");

    std::puts("credentials: ok");
    return 0;
}
