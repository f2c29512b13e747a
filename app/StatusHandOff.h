// Hands the last forwarded message from the driver's thread to the
// user-interface thread. Posting is one atomic store: it never blocks or
// allocates. The reader sees only the newest message, so a burst is merged
// and the last one is always what remains.
#pragma once

#include "platform/vcl/Classes.h"

#include <atomic>
#include <cstdint>
#include <optional>

class TStatusHandOff {
  public:
    struct Message {
        Byte Status, First, Second;
    };

    // One poster at a time: the open input's driver thread.
    void Post(Byte status, Byte first, Byte second) noexcept {
        const std::uint64_t seq = ++FPosted;
        FSlot.store(seq << 32 | std::uint64_t{status} | std::uint64_t{first} << 8 |
                        std::uint64_t{second} << 16,
                    std::memory_order_release);
    }

    // The newest message if one was posted since the last call; reader only.
    std::optional<Message> Take() noexcept {
        const std::uint64_t v = FSlot.load(std::memory_order_acquire);
        const std::uint64_t seq = v >> 32;
        if (seq == FSeen) return std::nullopt;
        FSeen = seq;
        return Message{static_cast<Byte>(v), static_cast<Byte>(v >> 8), static_cast<Byte>(v >> 16)};
    }

  private:
    std::uint64_t FPosted = 0;  // poster only
    std::atomic<std::uint64_t> FSlot{0};
    std::uint64_t FSeen = 0;
};
