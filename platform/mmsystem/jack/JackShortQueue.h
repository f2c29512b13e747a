// A bounded lock-free queue of short messages: any number of producers, one
// consumer (the JACK process thread). A full queue refuses the message.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace mm {

struct QueuedShort {
    std::uint64_t seq;  // send order among this port's queued messages and blocks
    std::uint8_t bytes[3];
    std::uint8_t size;
};

template <std::size_t N>
class JackShortQueue {
    static_assert(N >= 2 && (N & (N - 1)) == 0, "capacity must be a power of two");

  public:
    JackShortQueue() noexcept {
        for (std::size_t i = 0; i < N; ++i) cells_[i].turn.store(i, std::memory_order_relaxed);
    }

    bool push(const QueuedShort& item) noexcept {
        std::size_t pos = head_.load(std::memory_order_relaxed);
        for (;;) {
            Cell& cell = cells_[pos & (N - 1)];
            const std::size_t turn = cell.turn.load(std::memory_order_acquire);
            const auto diff = static_cast<std::ptrdiff_t>(turn) - static_cast<std::ptrdiff_t>(pos);
            if (diff == 0) {
                if (head_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                    cell.item = item;
                    cell.turn.store(pos + 1, std::memory_order_release);
                    return true;
                }
            } else if (diff < 0) {
                return false;  // full
            } else {
                pos = head_.load(std::memory_order_relaxed);
            }
        }
    }

    // Consumer only.
    const QueuedShort* front() noexcept {
        Cell& cell = cells_[tail_ & (N - 1)];
        return cell.turn.load(std::memory_order_acquire) == tail_ + 1 ? &cell.item : nullptr;
    }
    void pop() noexcept {
        cells_[tail_ & (N - 1)].turn.store(tail_ + N, std::memory_order_release);
        ++tail_;
    }

  private:
    struct Cell {
        std::atomic<std::size_t> turn;
        QueuedShort item;
    };
    alignas(64) std::atomic<std::size_t> head_{0};
    alignas(64) std::size_t tail_ = 0;
    Cell cells_[N];
};

}  // namespace mm
