// Lets a thread that works in turns (a JACK cycle, a turn of a poll loop) tell
// another thread when the turn that may have seen its earlier stores is over.
// See docs/port-lifecycle.md.
//
// The turn thread calls beginTurn() and endTurn() around the work that reads
// shared state; both are one atomic operation and never block, and endTurn()
// posts a semaphore only while somebody waits. A closer first makes the change
// (for example marks a port inactive), then calls waitTurnOut(): a turn that
// begins later sees the change, so only the turn running now is waited for.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <semaphore>

namespace mm {

class GracePeriod {
  public:
    // --- the turn thread ---
    void beginTurn() noexcept { turn_.fetch_add(1, std::memory_order_seq_cst); }
    void endTurn() noexcept {
        turn_.fetch_add(1, std::memory_order_seq_cst);
        if (waiting_.load(std::memory_order_seq_cst) && waiting_.exchange(false)) ended_.release();
    }
    bool inTurn() const noexcept { return (turn_.load(std::memory_order_seq_cst) & 1) != 0; }

    // --- any other thread ---
    // Returns true once no turn that began before the call is still running,
    // at once when none runs; false when that turn has not ended in `timeout`.
    bool waitTurnOut(std::chrono::milliseconds timeout);
    // The same without a limit, for a turn thread whose turns always end.
    void waitTurnOut();

  private:
    std::atomic<std::uint64_t> turn_{0};  // odd while a turn runs
    std::atomic<bool> waiting_{false};
    std::binary_semaphore ended_{0};
    std::mutex waiters_;  // one waiter at a time owns waiting_ and ended_
};

}  // namespace mm
