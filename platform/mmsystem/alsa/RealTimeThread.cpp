#include "RealTimeThread.h"

#include <sched.h>

#include <thread>

namespace mm {

bool requestRealTime(pthread_t thread, int priority) noexcept {
    sched_param param{};
    param.sched_priority = priority;
    // The kernel applies RLIMIT_RTPRIO and the process's privilege; a
    // refusal (EPERM) leaves the thread at normal priority.
    return pthread_setschedparam(thread, SCHED_FIFO, &param) == 0;
}

bool realTimeGranted(int priority) noexcept {
    bool granted = false;
    try {
        std::thread probe([&] { granted = requestRealTime(pthread_self(), priority); });
        probe.join();
    } catch (...) {
        return false;  // no thread to be had: none would be real-time either
    }
    return granted;
}

std::string describeScheduling(pthread_t thread) {
    int policy = SCHED_OTHER;
    sched_param param{};
    if (pthread_getschedparam(thread, &policy, &param) != 0 || policy != SCHED_FIFO)
        return describeScheduling(false, 0);
    return describeScheduling(true, param.sched_priority);
}

std::string describeScheduling(bool realTime, int priority) {
    return realTime ? "real-time (SCHED_FIFO " + std::to_string(priority) + ")" : "normal";
}

}  // namespace mm
