// Picks the driver for this machine: JACK when a JACK server answers, else the
// ALSA sequencer when it opens, else a driver with no devices.
#pragma once

#include "MidiDriver.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace mm {

std::shared_ptr<Driver> makeSystemDriver();

// Each backend's driver; null when its service does not answer or when the
// build left the backend out.
std::shared_ptr<Driver> makeJackDriver();
std::shared_ptr<Driver> makeAlsaDriver();

// The backends one may ask for by name ("jack", "alsa"), in the order of choice.
std::vector<std::string_view> driverNames();
// The driver of the backend called `name`, or null with `why` saying in one
// line why it cannot be had (not built in, no server, no sequencer).
std::shared_ptr<Driver> makeDriverNamed(std::string_view name, std::string& why);
}  // namespace mm
