// A call any thread, a real-time one included, asks the user-interface thread
// to make, at most once per interval.
//
// Signal() never blocks or allocates: one atomic exchange and, at most once
// per run, a write to an eventfd that wakes the toolkit's loop. Signals made
// while a run is due or within the interval after one are merged into the
// next run. Without signals nothing runs and nothing wakes up: there is no
// timer ticking in the background.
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
    void Run();

    std::function<bool()> FCall;
    // Set by the first signal after a run; a later one then needs no wake-up.
    std::atomic<bool> FArmed{false};
    int FWakeFd = -1;
    std::unique_ptr<QSocketNotifier> FNotifier;
    std::unique_ptr<QTimer> FPause;
};
