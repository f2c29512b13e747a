// The JACK process thread's state: the slots of the open ports, the SysEx
// blocks queued on each output, and the cycle that serves them. The one
// real-time part of the driver; its code is in JackProcess.cpp.
#pragma once

#include "JackDriver.h"
#include "JackShortQueue.h"
#include "Uncancelled.h"
#include "platform/mmsystem/sync/GracePeriod.h"

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace mm::jack {

inline constexpr std::size_t kMaxPorts = 16;   // of each direction
inline constexpr std::size_t kLongSlots = 16;  // SysEx blocks queued per output
inline constexpr auto kCycleWait = std::chrono::seconds(2);

// True on the process thread while a cycle runs.
bool inCycle() noexcept;

enum LongState : int { kFree, kQueued, kSending };

struct LongSlot {
    std::atomic<int> state{kFree};
    std::atomic<std::uint64_t> seq{0};  // read while another thread may refill the slot
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    MIDIHDR* header = nullptr;
    LongCompletion* done = nullptr;

    // Gives the block back unsent or after sending; false if another thread
    // already took it.
    bool complete(int from) noexcept {
        int expected = from;
        if (from != kSending &&
            !state.compare_exchange_strong(expected, kSending, std::memory_order_acq_rel))
            return false;
        // Done before the slot is free, so that a cancel that sees it free
        // knows the block is back.
        done->longDone(header);
        state.store(kFree, std::memory_order_release);
        return true;
    }
};

// One output's state, kept for the driver's life in a fixed slot.
struct OutputState {
    std::atomic<bool> inUse{false};   // allocated to an open port
    std::atomic<bool> active{false};  // served by the process thread
    jack_port_t* port = nullptr;
    std::uint64_t session = 0;      // of the client the port belongs to
    void* buffer = nullptr;         // this cycle's buffer; process thread
    std::uint32_t bufferCycle = 0;  // the cycle `buffer` belongs to
    std::atomic<std::uint64_t> seq{0};
    // Taken by the threads other than the process thread that give blocks
    // back, so that a slot being sent can only be the process thread's.
    std::mutex giveBack;
    JackShortQueue<1024> shorts;
    LongSlot longs[kLongSlots];

    LongSlot* oldestLong() noexcept {
        LongSlot* best = nullptr;
        for (LongSlot& l : longs)
            if (l.state.load(std::memory_order_acquire) == kQueued &&
                (!best ||
                 l.seq.load(std::memory_order_relaxed) < best->seq.load(std::memory_order_relaxed)))
                best = &l;
        return best;
    }
};

}  // namespace mm::jack

namespace mm {

class JackDriver::Process {
  public:
    struct InputSlot {  // what the process thread reads of an open input
        jack_port_t* port;
        InputSink* sink;
        std::uint64_t session;  // of the client the port belongs to
    };

    // Not noexcept: a cancellation of the thread may unwind from its end.
    static int callback(std::uint32_t nframes, void* arg);
    void serverShutDown() noexcept;
    bool gone() const noexcept { return gone_.load(std::memory_order_acquire); }
    // A new client serves the slots: only ports made by `session` are served.
    void revive(std::uint64_t session) noexcept {
        session_.store(session, std::memory_order_seq_cst);
        gone_.store(false, std::memory_order_seq_cst);
    }
    // Cycles run so far; the server thread watches it while a port is open.
    std::uint32_t cyclesRun() const noexcept { return cyclesRun_.load(std::memory_order_relaxed); }
    std::uint64_t dropped() const noexcept { return dropped_.load(std::memory_order_relaxed); }

    // --- other threads ---
    // Waits until the process thread is outside any cycle that may have seen
    // a slot before it was cleared; false if it never came out in `limit`.
    bool waitCycleOut(std::chrono::milliseconds limit = jack::kCycleWait) {
        return cycles_.waitTurnOut(limit);
    }
    // The slots; opens and closes change them under the driver's apiMutex_.
    std::atomic<InputSlot*>& input(std::size_t i) noexcept { return inputs_[i]; }
    jack::OutputState& output(std::size_t i) noexcept { return outputs_[i]; }

    // --- any thread ---
    void sendShort(jack::OutputState& out, const std::uint8_t* data, std::size_t size) noexcept;

  private:
    void cycle(std::uint32_t nframes) noexcept;
    void beginOutput(jack::OutputState& out, std::uint32_t nframes) noexcept;
    void handInputs(std::uint32_t nframes, std::uint64_t session) noexcept;
    void countDrop() noexcept { dropped_.fetch_add(1, std::memory_order_relaxed); }

    std::atomic<InputSlot*> inputs_[jack::kMaxPorts] = {};
    jack::OutputState outputs_[jack::kMaxPorts];
    GracePeriod cycles_;         // a turn per process cycle
    std::uint32_t cycleNo_ = 0;  // process thread only
    std::atomic<std::uint32_t> cyclesRun_{0};
    std::atomic<std::uint64_t> session_{0};
    std::atomic<bool> gone_{false};
    std::atomic<std::uint64_t> dropped_{0};
};

}  // namespace mm
