/*
 * Tries each backend's maker in table order and returns the first driver one yields, else a driver
 * with no devices, so the result is never null.
 */
#include "DriverFactory.h"

#include "NullDriver.h"

namespace mm {

namespace {

struct Backend {
    const char* name;
    std::shared_ptr<Driver> (*make)();
};

// In the order they are tried.
constexpr Backend kBackends[] = {
    {"jack", makeJackDriver},
    {"alsa", makeAlsaDriver},
};

}  // namespace

std::shared_ptr<Driver> makeSystemDriver() {
    for (const Backend& backend : kBackends)
        if (auto driver = backend.make()) return driver;
    return std::make_shared<NullDriver>();
}

}  // namespace mm
