/*
 * Stores, looks up and deletes secrets in the desktop's secret service through libsecret. The
 * methods share one schema and find an item by its service and user attributes, so all three must
 * pass the same pair of names. Calls are synchronous and keep no state here, and a GError from the
 * library becomes the text of the returned error.
 */
#include "platform/linux/credentials_secret.h"

#include <libsecret/secret.h>

#include <memory>

namespace tovik::platform::linux_desktop {

namespace {

// Static because callers get a pointer to it. The attribute names must match the ones spelled out
// in the calls below.
const SecretSchema* schema() {
    static const SecretSchema kSchema = {
        "app.tovik.Credential",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &kSchema;
}

struct ErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;

std::string message_of(const ErrorPtr& error) {
    return error && error->message ? std::string(error->message) : std::string("unknown error");
}

}  // namespace

std::expected<std::optional<std::string>, std::string> SecretServiceCredentials::read(std::string_view service,
                                                                                      std::string_view user) {
    // A string_view need not end in a zero byte, which the C interface relies on.
    const std::string s(service), u(user);
    GError* raw = nullptr;
    gchar* secret =
        secret_password_lookup_sync(schema(), nullptr, &raw, "service", s.c_str(), "user", u.c_str(), nullptr);
    ErrorPtr error(raw);
    // The error is checked first because a null result has two meanings: with an error the lookup
    // failed, without one no such secret is stored.
    if (error) return std::unexpected("couldn't read the saved secret: " + message_of(error));
    if (secret == nullptr) return std::optional<std::string>();
    std::string value(secret);
    secret_password_free(secret);  // wipes the copy held by libsecret
    return std::optional<std::string>(std::move(value));
}

std::expected<void, std::string> SecretServiceCredentials::write(std::string_view service, std::string_view user,
                                                                 std::string_view secret) {
    // The secret is passed on as a C string, so ab, a zero byte and cd would be saved as just ab.
    if (secret.find('\0') != std::string_view::npos)
        return std::unexpected(std::string("the secret holds a zero byte"));
    const std::string s(service), u(user), value(secret);
    // For people browsing their keyring; lookups go by the attributes, not by this label.
    const std::string label = "Tovik: " + s + " (" + u + ")";
    GError* raw = nullptr;
    const gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                                   nullptr, &raw, "service", s.c_str(), "user", u.c_str(), nullptr);
    ErrorPtr error(raw);
    if (!ok || error) return std::unexpected("couldn't save the secret: " + message_of(error));
    return {};
}

std::expected<void, std::string> SecretServiceCredentials::remove(std::string_view service, std::string_view user) {
    const std::string s(service), u(user);
    GError* raw = nullptr;
    // The result is ignored on purpose of the contract here: it is also false when nothing
    // matched, and removing a missing secret succeeds.
    secret_password_clear_sync(schema(), nullptr, &raw, "service", s.c_str(), "user", u.c_str(), nullptr);
    ErrorPtr error(raw);
    if (error) return std::unexpected("couldn't delete the saved secret: " + message_of(error));
    return {};
}

}  // namespace tovik::platform::linux_desktop
