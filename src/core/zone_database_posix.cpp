#include "core/zone_database.h"

namespace tovik::core {

// The library reads the system's compiled database (/usr/share/zoneinfo) by itself.
void prepare_zone_database() {}

}  // namespace tovik::core
