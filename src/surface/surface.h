// The indicator and the notice slot together, as the features above the surface layer hold them.
#pragma once

#include <memory>

#include "surface/chip.h"
#include "surface/notices.h"

namespace tovik::surface {

// Both are made once at start-up and kept for the process's life. Copies are cheap; any thread.
struct Surface {
    std::shared_ptr<Indicator> chip;
    std::shared_ptr<NoticeSlot> notices;
};

}  // namespace tovik::surface
