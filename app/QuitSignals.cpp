/*
 * Blocks the given signals in the calling thread and reads them from a non-blocking signalfd, so
 * they arrive as ordinary reads. Watch hooks that descriptor into the event loop and passes every
 * pending signal to the callback. The destructor drops the notifier before closing the descriptor,
 * then unblocks the signals.
 */
#include "QuitSignals.h"

#include <QSocketNotifier>

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

TQuitSignals::TQuitSignals(std::initializer_list<int> quitSignals) {
    sigemptyset(&FBlocked);
    for (int s : quitSignals) sigaddset(&FBlocked, s);
    pthread_sigmask(SIG_BLOCK, &FBlocked, nullptr);
    FFd = ::signalfd(-1, &FBlocked, SFD_NONBLOCK | SFD_CLOEXEC);
}

TQuitSignals::~TQuitSignals() {
    FNotifier.reset();
    if (FFd >= 0) ::close(FFd);
    pthread_sigmask(SIG_UNBLOCK, &FBlocked, nullptr);
}

int TQuitSignals::Take() noexcept {
    signalfd_siginfo info;
    for (;;) {
        const ssize_t n = ::read(FFd, &info, sizeof info);
        // Any short read or error other than EINTR, including EAGAIN, gives 0, which ends the loop
        // in Watch.
        if (n == static_cast<ssize_t>(sizeof info)) return static_cast<int>(info.ssi_signo);
        if (n < 0 && errno == EINTR) continue;
        return 0;
    }
}

void TQuitSignals::Watch(std::function<void(int)> onSignal) {
    FOnSignal = std::move(onSignal);
    FNotifier = std::make_unique<QSocketNotifier>(FFd, QSocketNotifier::Read);
    QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [this] {
        while (const int s = Take()) FOnSignal(s);
    });
}

void TQuitSignals::StopWatching() noexcept {
    FNotifier.reset();
}
