// Stands in for the JACK driver when the build leaves it out.
#include "platform/mmsystem/DriverFactory.h"

std::shared_ptr<mm::Driver> mm::makeJackDriver() {
    return nullptr;
}

std::shared_ptr<mm::Driver> mm::makeWaitingJackDriver() {
    return nullptr;
}
