/*
 * Finds the running program's folder once per process and gives its "tzdata" subfolder, as a UTF-8
 * path, to the date library.
 */
#include "core/zone_database.h"

#include <windows.h>

#include <date/tz.h>

#include <filesystem>
#include <mutex>
#include <string>

#include "core/files.h"

namespace tovik::core {

void prepare_zone_database() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::wstring exe(MAX_PATH, L'\0');
        for (;;) {
            const DWORD n = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
            if (n == 0) return;  // the library's own default then; zone lookups fall back to UTC
            // n equal to the buffer's size means the path was cut off, so 260 characters become
            // 520 and so on.
            if (n < exe.size()) {
                exe.resize(n);
                break;
            }
            exe.resize(exe.size() * 2);
        }
        date::set_install(utf8_of_path(std::filesystem::path(exe).parent_path() / "tzdata"));
    });
}

}  // namespace tovik::core
