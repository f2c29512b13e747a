/*
 * Decides whether a port closes and reopens its device after a relisting, and queues the layer's
 * change notices.
 */
#include "FollowedDevices.h"

TReopenSteps ReopenRule(const TReopenCase& c) noexcept {
    if (!c.Asked || !c.Wanted) return {false, false};
    // Unplugged while open (Listed false): close is true, but open stays false until the device is
    // listed again.
    const bool close = c.Open && (!c.Listed || c.Gone);
    const bool retry = close || c.CameBack || c.NoDriver || c.NotReady;
    return {close, (!c.Open || close) && c.Listed && retry};
}

TDeviceNotices::TDeviceNotices(std::function<void()> changed) : FCall(std::move(changed)) {
    mm::addDeviceListener(this);
}

TDeviceNotices::~TDeviceNotices() {
    mm::removeDeviceListener(this);
}

void TDeviceNotices::devicesChanged() noexcept {
    try {
        FCall.Post();
    } catch (...) {  // out of memory: the next change lists again
    }
}
