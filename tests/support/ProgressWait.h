// Waiting in a test for work done on another thread. The wait ends as soon as
// the awaited condition holds; it gives up only on a stall: the work's measure
// of progress (a count that moves while the work goes on) unchanged for a long
// time. A loaded machine makes the wait longer, never makes it fail.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace testwait {

// How long nothing may move before the wait gives up.
inline constexpr std::chrono::seconds kStall{30};

// Any count that grows while the awaited work goes on.
using Progress = std::function<std::uint64_t()>;
// Lets the other thread run between two checks (by default a millisecond's sleep).
using Pause = std::function<void()>;

// True once `done` holds; false when `progress` stood still for `stall`
// first. Without a measure of progress, the whole wait is one stall.
bool Until(const std::function<bool()>& done, const Progress& progress = {},
           std::chrono::milliseconds stall = kStall, const Pause& pause = {});

}  // namespace testwait
