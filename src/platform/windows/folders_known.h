// Well-known folders on Windows: the roaming application-data and Downloads known folders.
#pragma once

#include "platform/folders.h"

namespace tovik::platform::windows_desktop {

// SHGetKnownFolderPath (no flags, the current user) with FOLDERID_RoamingAppData and FOLDERID_Downloads;
// the returned text is freed with CoTaskMemFree also when the call fails.
class KnownFolders : public Folders {
public:
    std::optional<std::filesystem::path> app_data() override;
    // None when the known folder can't be had or is not a folder.
    std::optional<std::filesystem::path> downloads() override;
};

}  // namespace tovik::platform::windows_desktop
