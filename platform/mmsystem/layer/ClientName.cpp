/*
 * Holds one client name under a mutex; while the stored name is empty, clientName returns a fixed
 * default, so setting an empty name restores it.
 */
#include "platform/mmsystem/ClientName.h"

#include <mutex>

namespace mm {

namespace {
std::mutex gMutex;
std::string gName;
}  // namespace

void setClientName(std::string name) {
    std::lock_guard lock(gMutex);
    gName = std::move(name);
}

std::string clientName() {
    std::lock_guard lock(gMutex);
    return gName.empty() ? std::string("Kestivar") : gName;
}

}  // namespace mm
