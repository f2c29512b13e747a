// A call any thread, a real-time one included, asks the user-interface thread
// to make, at most once per interval.
//
// Signal() never blocks or allocates. While calls are being made it is one
// relaxed atomic load; only the first signal after a quiet spell takes an
// atomic exchange and writes an eventfd to wake the toolkit's loop. Signals
// made while a run is due or within the interval after one are merged into
// the next run. When signals stop, the call is made until it finds nothing,
// then once more an interval later, and then nothing runs or wakes up: no
// timer ticks in the background.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

class QSocketNotifier;
class QTimer;

class TPacedCall {
  public:
    // `call` runs on the user-interface thread and answers whether it found
    // something to do; when it did, the next run waits out `interval`.
    TPacedCall(std::function<bool()> call, std::chrono::milliseconds interval);
    ~TPacedCall();
    TPacedCall(const TPacedCall&) = delete;
    TPacedCall& operator=(const TPacedCall&) = delete;

    // Any thread, until destruction begins.
    void Signal() noexcept;

  private:
    void Woken();
    void IntervalOver();
    void Pause();

    std::function<bool()> FCall;
    // True while a run is due or the pause after one is going: a signal then
    // needs no wake-up.
    std::atomic<bool> FArmed{false};
    bool FLastLook = false;  // the pause after stepping down to quiet
    int FWakeFd = -1;
    std::unique_ptr<QSocketNotifier> FNotifier;
    std::unique_ptr<QTimer> FPause;
};
