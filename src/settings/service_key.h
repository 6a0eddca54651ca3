// The chat service key's home: the system credential store (service "Tovik", user "velmo"), so that
// config.json never holds it in the clear.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tovik::settings {

// The stored key, none when the store holds none. An error (logged, without the key) when the
// credential store failed or did not answer within 3 s: the key is then unknown, not absent.
std::expected<std::optional<std::string>, std::string> load_service_key();

// Stores the key (an empty key removes it). False when the credential store failed or did not answer
// within 3 s; the reason is logged without the key.
bool save_service_key(std::string_view key);

// What the last load or save of the key learnt of the credential store: Missing when there was none or
// it failed or did not answer (the key then stays in config.json), Unknown before either was tried.
enum class CredentialStore { Unknown, Answers, Missing };
CredentialStore credential_store_state();
// As the status record names it: "unknown", "answers" or "missing".
std::string_view credential_store_name(CredentialStore state);

}  // namespace tovik::settings
