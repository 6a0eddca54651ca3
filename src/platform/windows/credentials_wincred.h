// The Windows Credential Manager: generic credentials named "<user>.<service>".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/credentials.h"

namespace tovik::platform::windows_desktop {

// UTF-16 code units one entry holds: the Credential Manager's 2,560-byte blobs.
inline constexpr std::size_t kCredentialUnits = 1280;

// The target name of part `index` (0 first) of the secret for service and user: "<user>.<service>" for
// the first, "<user>.<service>#<index+1>" for the others. Pure.
std::wstring credential_target(std::string_view service, std::string_view user, std::size_t index);

// Each secret is UTF-16 little-endian code units without a terminating zero, in entries of type
// CRED_TYPE_GENERIC, persistence CRED_PERSIST_LOCAL_MACHINE (kept on this machine, never roaming with a
// domain profile), user name field `user`. A secret longer than one entry holds continues in the next
// part's entry; a part holding fewer than kCredentialUnits units
// is the last (an empty last part follows a secret of an exact multiple). Writing removes the parts an
// older, longer secret left. A part whose blob has an odd length, or a whole that is not valid UTF-16,
// is unreadable. Errors: "the secret isn't UTF-8", "couldn't read the credential (<system text>)",
// "couldn't save the credential (<system text>)", "couldn't delete the credential (<system text>)",
// "the saved credential can't be read".
class WinCredCredentials : public Credentials {
public:
    std::expected<std::optional<std::string>, std::string> read(std::string_view service,
                                                                std::string_view user) override;
    std::expected<void, std::string> write(std::string_view service, std::string_view user,
                                           std::string_view secret) override;
    std::expected<void, std::string> remove(std::string_view service, std::string_view user) override;
};

}  // namespace tovik::platform::windows_desktop
