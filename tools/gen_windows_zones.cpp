// Build-time generator (runs on the build host, links the host's ICU): writes windowsZones.xml, the
// Windows time zone names' IANA zones in the form of CLDR's file, from ICU's copy of that table. The
// Windows build reads it beside the time zone database to name the machine's zone.
// Usage: gen_windows_zones <windowsZones.xml>
#include <cstdio>
#include <string>

#include <unicode/ures.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: gen_windows_zones <windowsZones.xml>\n");
        return 2;
    }
    UErrorCode status = U_ZERO_ERROR;
    UResourceBundle* zones = ures_openDirect(nullptr, "windowsZones", &status);
    UResourceBundle* map = ures_getByKey(zones, "mapTimezones", nullptr, &status);
    if (U_FAILURE(status)) {
        std::fprintf(stderr, "ICU has no windowsZones table: %s\n", u_errorName(status));
        return 1;
    }
    const std::string tmp = std::string(argv[1]) + ".tmp";
    std::FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f) return 1;
    std::fprintf(f, "<supplementalData>\n<windowsZones>\n<mapTimezones otherVersion=\"icu\" typeVersion=\"icu\">\n");
    while (ures_hasNext(map)) {
        UResourceBundle* windows_zone = ures_getNextResource(map, nullptr, &status);
        const char* windows_name = ures_getKey(windows_zone);
        while (ures_hasNext(windows_zone)) {
            int32_t length = 0;
            const char* territory = nullptr;
            const UChar* ids = ures_getNextString(windows_zone, &length, &territory, &status);
            if (U_FAILURE(status)) break;
            std::string type;
            for (int32_t i = 0; i < length; ++i) type += static_cast<char>(ids[i]);  // zone names are ASCII
            std::fprintf(f, "<mapZone other=\"%s\" territory=\"%s\" type=\"%s\"/>\n", windows_name, territory,
                         type.c_str());
        }
        ures_close(windows_zone);
    }
    std::fprintf(f, "</mapTimezones>\n</windowsZones>\n</supplementalData>\n");
    ures_close(map);
    ures_close(zones);
    if (U_FAILURE(status) || std::fclose(f) != 0 || std::rename(tmp.c_str(), argv[1]) != 0) return 1;
    return 0;
}
