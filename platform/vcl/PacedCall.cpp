#include "PacedCall.h"

#include <QSocketNotifier>
#include <QTimer>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

TPacedCall::TPacedCall(std::function<bool()> call, std::chrono::milliseconds interval)
    : FCall(std::move(call)), FWakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (FWakeFd < 0) throw std::runtime_error("no eventfd for the status wake-up");
    FNotifier = std::make_unique<QSocketNotifier>(FWakeFd, QSocketNotifier::Read);
    QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [this] { Woken(); });
    FPause = std::make_unique<QTimer>();
    FPause->setSingleShot(true);
    FPause->setInterval(interval);
    QObject::connect(FPause.get(), &QTimer::timeout, [this] { Run(); });
}

TPacedCall::~TPacedCall() {
    FPause.reset();
    FNotifier.reset();
    close(FWakeFd);
}

void TPacedCall::Signal() noexcept {
    // Orders the caller's hand-off before the test of FArmed, against the
    // reverse order in Run: one of the two always sees the other.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (FArmed.exchange(true, std::memory_order_seq_cst)) return;
    const std::uint64_t one = 1;
    // Fails only with the counter near 2^64; then the next signal tries again.
    if (write(FWakeFd, &one, sizeof one) != sizeof one)
        FArmed.store(false, std::memory_order_seq_cst);
}

void TPacedCall::Woken() {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = read(FWakeFd, &count, sizeof count);
    // Within the interval the pause's end makes the run.
    if (!FPause->isActive()) Run();
}

void TPacedCall::Run() {
    FArmed.store(false, std::memory_order_seq_cst);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!FCall()) return;
    // Signals during the pause need no wake-up: its end runs the call again.
    FArmed.store(true, std::memory_order_seq_cst);
    FPause->start();
}
