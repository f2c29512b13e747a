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
// The same choice for a program that runs on: where neither a JACK server nor
// the sequencer answers and JACK is built in, a JACK driver that keeps looking
// for a server (its state reads absent until one answers).
std::shared_ptr<Driver> makeLastingDriver();

// Each backend's driver; null when its service does not answer or when the
// build left the backend out.
std::shared_ptr<Driver> makeJackDriver();
std::shared_ptr<Driver> makeAlsaDriver();
// A JACK driver kept whether or not a server answers; null when the build
// left JACK out.
std::shared_ptr<Driver> makeWaitingJackDriver();

// The backends one may ask for by name ("jack", "alsa"), in the order of choice.
std::vector<std::string_view> driverNames();
// The driver of the backend called `name`, or null with `why` saying in one
// line why it cannot be had (not built in, no server, no sequencer).
std::shared_ptr<Driver> makeDriverNamed(std::string_view name, std::string& why);
}  // namespace mm
