// Well-known folders: where the data folder lives and the user's Downloads folder.
#pragma once

#include <filesystem>
#include <optional>

namespace tovik::platform {

class Folders {
public:
    virtual ~Folders() = default;
    // The per-user application-data folder ("Tovik" is joined to it); none when it can't be had.
    virtual std::optional<std::filesystem::path> app_data() = 0;
    // The user's Downloads folder; none when it can't be resolved or is not a folder.
    virtual std::optional<std::filesystem::path> downloads() = 0;
};

}  // namespace tovik::platform
