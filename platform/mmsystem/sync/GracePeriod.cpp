#include "GracePeriod.h"

namespace mm {

bool GracePeriod::waitTurnOut(std::chrono::milliseconds timeout) {
    std::lock_guard lock(waiters_);
    const std::uint64_t seen = turn_.load(std::memory_order_seq_cst);
    if ((seen & 1) == 0) return true;
    waiting_.store(true, std::memory_order_seq_cst);
    // The turn may have ended before it could see the flag.
    if (turn_.load(std::memory_order_seq_cst) == seen && ended_.try_acquire_for(timeout))
        return true;  // endTurn() cleared the flag when it posted
    if (!waiting_.exchange(false, std::memory_order_seq_cst)) {
        // endTurn() took the flag: take its post so the next waiter starts
        // with an empty semaphore.
        ended_.acquire();
        return true;
    }
    return turn_.load(std::memory_order_seq_cst) != seen;
}

void GracePeriod::waitTurnOut() {
    std::lock_guard lock(waiters_);
    const std::uint64_t seen = turn_.load(std::memory_order_seq_cst);
    if ((seen & 1) == 0) return;
    waiting_.store(true, std::memory_order_seq_cst);
    if (turn_.load(std::memory_order_seq_cst) == seen) {
        ended_.acquire();  // the turn's endTurn() sees the flag and posts
        return;
    }
    if (!waiting_.exchange(false, std::memory_order_seq_cst)) ended_.acquire();
}

}  // namespace mm
