// The credential store on a freedesktop desktop: the Secret Service (gnome-keyring, KWallet) via libsecret.
#pragma once

#include "platform/credentials.h"

namespace tovik::platform::linux_desktop {

// Items of the schema "app.tovik.Credential" with the attributes "service" and "user", in the default
// collection. Errors: "couldn't read the saved secret: {message}", "couldn't save the secret: {message}",
// "couldn't delete the saved secret: {message}" with the Secret Service's message, and "the secret
// holds a zero byte" for a secret that can't be stored as text.
class SecretServiceCredentials : public Credentials {
public:
    std::expected<std::optional<std::string>, std::string> read(std::string_view service,
                                                                std::string_view user) override;
    std::expected<void, std::string> write(std::string_view service, std::string_view user,
                                           std::string_view secret) override;
    std::expected<void, std::string> remove(std::string_view service, std::string_view user) override;
};

}  // namespace tovik::platform::linux_desktop
