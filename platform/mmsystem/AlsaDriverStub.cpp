// Stands in for the ALSA sequencer driver when the build leaves it out.
#include "DriverFactory.h"

std::shared_ptr<mm::Driver> mm::makeAlsaDriver() {
    return nullptr;
}
