// Counts the calls that are inside an object, so that whoever takes the object
// away can wait until the last one has left. See docs/port-lifecycle.md.
//
// enter() and leave() are one atomic operation each and never block, so they
// may run on a real-time thread; waitIdle() sleeps in the kernel until it is
// woken by the leave() that makes the count zero. A leave wakes anybody only
// while a waiter has marked the count, so a call with nobody waiting costs
// the two operations alone.
#pragma once

#include <atomic>
#include <cstdint>

namespace mm {

class ActiveCalls {
  public:
    void enter() noexcept { count_.fetch_add(1, std::memory_order_seq_cst); }
    void leave() noexcept {
        if (count_.fetch_sub(1, std::memory_order_seq_cst) == (kWaiting | 1)) count_.notify_all();
    }
    // Returns once no call is inside. Calls that enter afterwards are the
    // caller's business: it must first make them see that the object is going.
    void waitIdle() const noexcept {
        // The mark stays while any call is inside, so the last one out wakes
        // every waiter; a waiter that finds none inside takes it off again.
        std::uint32_t n = count_.fetch_or(kWaiting, std::memory_order_seq_cst) | kWaiting;
        while (n != kWaiting) {
            count_.wait(n, std::memory_order_seq_cst);
            // Marked again: another waiter may have taken the mark off.
            n = count_.fetch_or(kWaiting, std::memory_order_seq_cst) | kWaiting;
        }
        std::uint32_t idle = kWaiting;
        count_.compare_exchange_strong(idle, 0, std::memory_order_seq_cst);
    }
    bool idle() const noexcept { return (count_.load(std::memory_order_seq_cst) & ~kWaiting) == 0; }

    // One call inside, for the length of a scope.
    class Scope {
      public:
        explicit Scope(ActiveCalls& calls) noexcept : calls_(calls) { calls_.enter(); }
        ~Scope() { calls_.leave(); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

      private:
        ActiveCalls& calls_;
    };

  private:
    static constexpr std::uint32_t kWaiting = 1u << 31;  // a waiter is asleep or about to be
    mutable std::atomic<std::uint32_t> count_{0};        // calls inside, and the mark
};

}  // namespace mm
