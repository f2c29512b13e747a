// Real-time scheduling for a driver's own thread, when the system grants it.
#pragma once

#include <pthread.h>

#include <string>

namespace mm {

// Below the priorities JACK servers usually take (70 and up).
constexpr int kInputThreadPriority = 60;

// Asks that `thread` run SCHED_FIFO at `priority`. The kernel grants it when
// RLIMIT_RTPRIO reaches the priority or the process may raise priorities
// (CAP_SYS_NICE); otherwise the thread stays as it is and nothing is said.
bool requestRealTime(pthread_t thread, int priority) noexcept;

// Whether a thread started now would be granted it: asked for by a
// throw-away thread, so the answer is the kernel's own.
bool realTimeGranted(int priority) noexcept;

// "real-time (SCHED_FIFO 60)" or "normal", for `thread` as it runs now.
std::string describeScheduling(pthread_t thread);
// The same words for a thread that did or did not get `priority`.
std::string describeScheduling(bool realTime, int priority);

}  // namespace mm
