// Picks the driver for this machine: JACK when a JACK server answers, else the
// ALSA sequencer when it opens, else a driver with no devices.
#pragma once

#include "MidiDriver.h"

#include <memory>

namespace mm {

std::shared_ptr<Driver> makeSystemDriver();

// Each backend's driver; null when its service does not answer or when the
// build left the backend out.
std::shared_ptr<Driver> makeJackDriver();
std::shared_ptr<Driver> makeAlsaDriver();

}  // namespace mm
