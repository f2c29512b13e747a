// Signals that end the program (SIGTERM, SIGINT) read as events: blocked in
// every thread and taken from a descriptor that the event loop watches, so
// the program ends from its own thread and no handler runs inside a signal.
#pragma once

#include <signal.h>

#include <functional>
#include <initializer_list>
#include <memory>

class QSocketNotifier;

class TQuitSignals {
  public:
    // Blocks the signals. Made before any other thread starts, so every
    // thread inherits the mask.
    explicit TQuitSignals(std::initializer_list<int> signals);
    // Gives the signals their own actions back in this thread (and in any
    // thread started later).
    ~TQuitSignals();
    TQuitSignals(const TQuitSignals&) = delete;
    TQuitSignals& operator=(const TQuitSignals&) = delete;

    int Descriptor() const noexcept { return FFd; }
    // The signal that arrived, or 0 when none is waiting.
    int Take() noexcept;
    // Calls `onSignal` with the signal from the event loop of the thread
    // that calls this; the event loop must exist.
    void Watch(std::function<void(int)> onSignal);
    // No longer watched: before the event loop goes.
    void StopWatching() noexcept;

  private:
    int FFd = -1;
    sigset_t FBlocked;
    std::unique_ptr<QSocketNotifier> FNotifier;
    std::function<void(int)> FOnSignal;
};
