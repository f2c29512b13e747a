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
    QObject::connect(FPause.get(), &QTimer::timeout, [this] { IntervalOver(); });
}

TPacedCall::~TPacedCall() {
    FPause.reset();
    FNotifier.reset();
    close(FWakeFd);
}

void TPacedCall::Signal() noexcept {
    if (FArmed.load(std::memory_order_relaxed)) return;
    // The first signal after a quiet spell wakes the loop. The exchange
    // publishes the caller's hand-off to the run it wakes.
    if (FArmed.exchange(true, std::memory_order_acq_rel)) return;
    const std::uint64_t one = 1;
    // Fails only with the counter near 2^64; then the next signal tries again.
    if (write(FWakeFd, &one, sizeof one) != sizeof one)
        FArmed.store(false, std::memory_order_release);
}

void TPacedCall::Woken() {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = read(FWakeFd, &count, sizeof count);
    // Within the interval the pause's end makes the run.
    if (FPause->isActive()) return;
    FCall();
    Pause();
}

void TPacedCall::IntervalOver() {
    if (FCall()) {
        if (FLastLook) FArmed.store(true, std::memory_order_release);
        Pause();
        return;
    }
    if (FLastLook) {  // quiet: the next signal wakes the loop
        FLastLook = false;
        return;
    }
    // Signals wake the loop again from here on. One whose caller still saw
    // FArmed set may have raced with this step: the last look, an interval
    // later, finds its hand-off.
    FArmed.exchange(false, std::memory_order_acq_rel);
    FCall();
    FLastLook = true;
    FPause->start();
}

void TPacedCall::Pause() {
    FLastLook = false;
    FPause->start();
}
