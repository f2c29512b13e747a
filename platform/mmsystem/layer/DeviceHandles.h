// The open devices behind their opaque handles, in a fixed table. Lookups
// are lock-free; a close waits until no call uses the entry any more (see
// docs/port-lifecycle.md). Handles are never reused, so a stale one finds
// nothing.
#pragma once

#include "platform/mmsystem/sync/ActiveCalls.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace mm {

template <class Entry, std::size_t Slots = 64>
class DeviceHandles {
    struct Slot {
        std::atomic<std::uint64_t> id{0};
        ActiveCalls users;
        std::unique_ptr<Entry> entry;
    };

  public:
    // A counted use of one entry; the entry lives at least as long.
    class Ref {
      public:
        Ref() = default;
        Ref(Ref&& o) noexcept : slot_(o.slot_) { o.slot_ = nullptr; }
        Ref(const Ref&) = delete;
        Ref& operator=(const Ref&) = delete;
        ~Ref() {
            if (slot_) slot_->users.leave();
        }
        explicit operator bool() const noexcept { return slot_ != nullptr; }
        Entry* operator->() const noexcept { return slot_->entry.get(); }
        Entry& operator*() const noexcept { return *slot_->entry; }

      private:
        friend class DeviceHandles;
        explicit Ref(Slot* s) noexcept : slot_(s) {}
        Slot* slot_ = nullptr;
    };

    // Returns the new handle's id, or 0 when every slot is taken.
    std::uint64_t insert(std::unique_ptr<Entry> entry) {
        std::lock_guard lock(mutex_);
        for (std::size_t n = 0; n < Slots; ++n) {
            const std::uint64_t id = next_++;
            Slot& s = slots_[id % Slots];
            if (s.entry) continue;
            s.entry = std::move(entry);
            s.id.store(id, std::memory_order_seq_cst);
            return id;
        }
        return 0;
    }

    Ref find(std::uint64_t id) noexcept {
        if (id == 0) return Ref{};
        Slot& s = slots_[id % Slots];
        s.users.enter();
        if (s.id.load(std::memory_order_seq_cst) != id) {
            s.users.leave();
            return Ref{};
        }
        return Ref{&s};
    }

    // Unpublishes the handle, waits for its users to leave and hands the entry
    // back. Null when the handle is not open.
    std::unique_ptr<Entry> remove(std::uint64_t id) {
        std::lock_guard lock(mutex_);
        if (id == 0) return nullptr;
        Slot& s = slots_[id % Slots];
        std::uint64_t expected = id;
        if (!s.id.compare_exchange_strong(expected, 0, std::memory_order_seq_cst)) return nullptr;
        s.users.waitIdle();
        return std::move(s.entry);
    }

  private:
    std::array<Slot, Slots> slots_;
    std::mutex mutex_;
    std::uint64_t next_ = Slots;  // the first handles are not small numbers
};

}  // namespace mm
