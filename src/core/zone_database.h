// Where the time zone library finds the IANA time zone database: the system's own on Linux
// (zone_database_posix.cpp); on Windows, which has none, the text database in the "tzdata" folder beside
// the program with the Windows zone names' table (windowsZones.xml) in it (zone_database_win32.cpp).
#pragma once

namespace tovik::core {

// Points the library at the database; call before every use of it (only the first call does anything).
// Thread-safe.
void prepare_zone_database();

}  // namespace tovik::core
