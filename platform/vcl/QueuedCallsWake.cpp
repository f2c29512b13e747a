/*
 * Creates one nonblocking eventfd on first use and keeps it open for the rest of the process.
 * WakeLoop adds one to its counter. The notifier from WatchQueuedCalls drains the counter and then
 * calls RunQueuedCalls on the watching thread.
 */
#include "QueuedCallsWake.h"

#include "Classes.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace {
int WakeFd() {
    static const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return fd;
}

void WakeLoop() {
    const std::uint64_t one = 1;
    // A full counter is already a pending wake-up.
    [[maybe_unused]] const ssize_t n = write(WakeFd(), &one, sizeof one);
}
}  // namespace

void RouteQueuedCallsToLoop() noexcept {
    SetQueueHook(&WakeLoop);
}

std::unique_ptr<QSocketNotifier> WatchQueuedCalls() {
    if (WakeFd() < 0) return nullptr;
    auto notifier = std::make_unique<QSocketNotifier>(WakeFd(), QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [] {
        std::uint64_t count = 0;
        // Reading sets the counter back to zero, so the notifier stays quiet until the next write,
        // and many posts end up in one run.
        [[maybe_unused]] const ssize_t n = read(WakeFd(), &count, sizeof count);
        RunQueuedCalls();
    });
    WakeLoop();  // for calls posted before the loop was there
    return notifier;
}
