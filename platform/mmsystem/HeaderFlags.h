// Atomic access to a header's flags, which drivers change from their thread.
#pragma once

#include "mmsystem.h"

#include <atomic>

namespace mm {

inline DWORD loadFlags(MIDIHDR* h) noexcept {
    return std::atomic_ref<DWORD>(h->dwFlags).load(std::memory_order_acquire);
}
inline void setFlags(MIDIHDR* h, DWORD set, DWORD clear) noexcept {
    std::atomic_ref<DWORD> f(h->dwFlags);
    DWORD old = f.load(std::memory_order_relaxed);
    while (!f.compare_exchange_weak(old, (old & ~clear) | set, std::memory_order_acq_rel)) {
    }
    f.notify_all();  // a load and no system call while nobody waits
}
// Sleeps until one of `flags` is set on the header; woken by setFlags.
inline void waitFlags(MIDIHDR* h, DWORD flags) noexcept {
    std::atomic_ref<DWORD> f(h->dwFlags);
    for (DWORD v = f.load(std::memory_order_acquire); !(v & flags);
         v = f.load(std::memory_order_acquire))
        f.wait(v, std::memory_order_acquire);
}

// The handle value behind an id of the handle table, and back.
template <class Handle>
Handle toHandle(std::uint64_t id) noexcept {
    return reinterpret_cast<Handle>(static_cast<std::uintptr_t>(id));
}
template <class Handle>
std::uint64_t toId(Handle h) noexcept {
    return reinterpret_cast<std::uintptr_t>(h);
}

}  // namespace mm
