// What the moments code needs of the running program: the main window's "moments-changed". app/
// implements it and hands a shared copy to the "moments" thread and the moment commands.
#pragma once

#include <memory>

namespace tovik::moments {

class MomentNeeds {
public:
    virtual ~MomentNeeds() = default;

    // Sends "moments-changed" (no payload) to the main window. Any thread; never waits; never fails.
    virtual void moments_changed() = 0;
};

using MomentNeedsHandle = std::shared_ptr<MomentNeeds>;

}  // namespace tovik::moments
