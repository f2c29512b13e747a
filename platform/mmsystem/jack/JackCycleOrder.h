// libjack runs the clients of one cycle one after another and orders them
// with futexes that ThreadSanitizer cannot see. Clients that share a process
// (our own and the tests' stand-ins) mark their process callbacks with these,
// so that it sees that order too. Nothing in other builds.
#pragma once

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace mm {

#if defined(__SANITIZE_THREAD__)
inline char jackCycleToken;
inline void jackCycleBegins() noexcept {
    __tsan_acquire(&jackCycleToken);
}
inline void jackCycleEnds() noexcept {
    __tsan_release(&jackCycleToken);
}
#else
inline void jackCycleBegins() noexcept {}
inline void jackCycleEnds() noexcept {}
#endif

}  // namespace mm
