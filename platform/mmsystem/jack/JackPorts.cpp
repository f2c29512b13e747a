#include "JackPorts.h"

namespace mm {

using namespace jack;

MMRESULT JackDriver::Input::close() {
    if (!open_) return MMSYSERR_NOERROR;
    if (inCycle()) return MMSYSERR_ERROR;  // the cycle in progress still uses this port
    std::lock_guard lock(core_.slotsMutex);
    Process::InputSlot* mine = &slot_;
    core_.process.input(index_).compare_exchange_strong(mine, nullptr, std::memory_order_seq_cst);
    if (!core_.process.waitCycleOut()) return MMSYSERR_ERROR;
    core_.dropLater(slot_.port, slot_.session);
    open_ = false;
    return MMSYSERR_NOERROR;
}

MMRESULT JackDriver::Output::sendLong(const std::uint8_t* data, std::size_t size, MIDIHDR* header,
                                      LongCompletion& done) {
    if (core_.stale(state_.session)) return MMSYSERR_NODRIVER;
    for (LongSlot& l : state_.longs) {
        if (l.state.load(std::memory_order_acquire) != kFree) continue;
        l.data = data;
        l.size = size;
        l.header = header;
        l.done = &done;
        l.seq.store(state_.seq.fetch_add(1, std::memory_order_relaxed), std::memory_order_relaxed);
        l.state.store(kQueued, std::memory_order_seq_cst);
        // A server that went meanwhile sends nothing more: take the block
        // back unless the shutdown already gave it back.
        if (core_.stale(state_.session)) {
            int expected = kQueued;
            if (l.state.compare_exchange_strong(expected, kFree, std::memory_order_acq_rel))
                return MMSYSERR_NODRIVER;
        }
        return MMSYSERR_NOERROR;
    }
    return MMSYSERR_NOMEM;  // every slot holds a block not yet sent
}

void JackDriver::Output::cancelLong() {
    const auto deadline = Clock::now() + kCycleWait;
    std::unique_lock lock(state_.giveBack, std::defer_lock);
    if (!inCycle()) lock.lock();  // the process thread never waits
    for (LongSlot& l : state_.longs) {
        for (;;) {
            const int s = l.state.load(std::memory_order_acquire);
            if (s == kFree) break;
            if (s == kQueued) {
                if (l.complete(kQueued)) break;
                continue;
            }
            // Being written in the cycle running now; done at its end.
            if (inCycle()) break;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0 || !core_.process.waitCycleOut(left)) break;
        }
    }
}

MMRESULT JackDriver::Output::close() {
    if (!open_) return MMSYSERR_NOERROR;
    if (inCycle()) return MMSYSERR_ERROR;
    std::lock_guard lock(core_.slotsMutex);
    state_.active.store(false, std::memory_order_seq_cst);
    if (!core_.process.waitCycleOut()) return MMSYSERR_ERROR;
    core_.dropLater(state_.port, state_.session);
    state_.port = nullptr;
    state_.inUse.store(false, std::memory_order_release);
    open_ = false;
    return MMSYSERR_NOERROR;
}

}  // namespace mm
