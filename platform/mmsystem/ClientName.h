// The name the drivers give their clients on the MIDI service: "Kestivar"
// unless the program sets another before the driver's first use (a session
// manager names each copy of the program).
#pragma once

#include <string>

namespace mm {

// Takes effect for clients opened from now on; an empty name restores the
// default. Set it before the first driver is made.
void setClientName(std::string name);
std::string clientName();

}  // namespace mm
