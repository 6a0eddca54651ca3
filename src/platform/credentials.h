// The system credential store: secrets kept by service and user name (tokens, the chat service key).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tovik::platform {

// Every call blocks while the store answers; any thread. Secrets are never logged and never appear in
// error texts. A secret of any length is kept whole: a backend whose entries hold less (the Windows
// Credential Manager's 2,560-byte blobs) splits it over several entries.
class Credentials {
public:
    virtual ~Credentials() = default;
    // The secret saved for service and user; none when there is none.
    virtual std::expected<std::optional<std::string>, std::string> read(std::string_view service,
                                                                        std::string_view user) = 0;
    // Saves the secret for service and user, replacing an older one.
    virtual std::expected<void, std::string> write(std::string_view service, std::string_view user,
                                                   std::string_view secret) = 0;
    // Deletes the secret for service and user; one that is not there is fine.
    virtual std::expected<void, std::string> remove(std::string_view service, std::string_view user) = 0;
};

}  // namespace tovik::platform
