/*
 * Asks the shell for two of the user's known folders through one shared lookup, which turns a
 * failed call or an empty path into no value.
 */
#include "platform/windows/folders_known.h"

#include "platform/windows/win32_util.h"

#include <initguid.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <system_error>

namespace tovik::platform::windows_desktop {

namespace {

std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    HRESULT hr = SHGetKnownFolderPath(id, 0, nullptr, &path);
    std::optional<std::filesystem::path> out;
    // Copies the text into a path of its own, since the shell's buffer is freed on the next line.
    if (SUCCEEDED(hr) && path && *path) out = std::filesystem::path(path);
    CoTaskMemFree(path);
    return out;
}

}  // namespace

std::optional<std::filesystem::path> KnownFolders::app_data() { return known_folder(FOLDERID_RoamingAppData); }

std::optional<std::filesystem::path> KnownFolders::downloads() {
    auto dir = known_folder(FOLDERID_Downloads);
    std::error_code ec;
    // With an error code is_directory doesn't throw, so a folder that can't be examined counts as
    // none.
    if (!dir || !std::filesystem::is_directory(*dir, ec)) return std::nullopt;
    return dir;
}

}  // namespace tovik::platform::windows_desktop
