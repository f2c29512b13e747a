// Stands in for the ALSA sequencer driver when the build leaves it out.
#include "platform/mmsystem/DriverFactory.h"

std::shared_ptr<mm::Driver> mm::makeAlsaDriver() {
    return nullptr;
}
