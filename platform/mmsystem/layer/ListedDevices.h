// Inside the device layer: the lists the callers were last given, so that an
// index names the device that was listed at it, whatever the driver's order
// is now.
#pragma once

#include "platform/mmsystem/MidiDriver.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace mm::detail {

enum class Direction { input, output };

// Lists the driver's devices now and keeps the list; returns its size.
std::size_t takeListing(const std::shared_ptr<Driver>& driver, Direction dir);
// Entry `index` of the list kept for this driver; a list is taken first when
// none is kept for it.
std::optional<DeviceEntry> listedEntry(const std::shared_ptr<Driver>& driver, Direction dir,
                                       std::size_t index);

}  // namespace mm::detail
