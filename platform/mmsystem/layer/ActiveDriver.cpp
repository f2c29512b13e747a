/*
 * Keeps one process-wide driver behind a mutex; the first activeDriver call with none installed
 * makes one with makeLastingDriver, and installDriver replaces it.
 */
#include "platform/mmsystem/DriverFactory.h"
#include "platform/mmsystem/MidiDriver.h"

#include <mutex>

namespace mm {

namespace {
std::mutex gMutex;
std::shared_ptr<Driver> gDriver;
}  // namespace

std::shared_ptr<Driver> activeDriver() {
    std::lock_guard lock(gMutex);
    if (!gDriver) gDriver = makeLastingDriver();
    return gDriver;
}

void installDriver(std::shared_ptr<Driver> driver) {
    std::lock_guard lock(gMutex);
    gDriver = std::move(driver);
}

}  // namespace mm
