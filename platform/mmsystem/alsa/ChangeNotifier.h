// Passes "the devices changed" from a thread that may be real-time on to the
// device layer. wake() only raises a flag and posts a semaphore; a thread of
// normal priority, asleep on that semaphore otherwise, makes the call. Wakes
// that come while a notice is on its way are folded into it.
#pragma once

#include <atomic>
#include <semaphore>
#include <thread>

namespace mm {

class ChangeNotifier {
  public:
    ChangeNotifier();
    ~ChangeNotifier();
    ChangeNotifier(const ChangeNotifier&) = delete;
    ChangeNotifier& operator=(const ChangeNotifier&) = delete;

    // Real-time safe: no lock, no allocation, never waits.
    void wake() noexcept {
        if (!pending_.exchange(true, std::memory_order_acq_rel)) ready_.release();
    }

  private:
    void run();

    std::atomic<bool> pending_{false};
    std::atomic<bool> quit_{false};
    std::counting_semaphore<> ready_{0};
    std::thread thread_;
};

}  // namespace mm
