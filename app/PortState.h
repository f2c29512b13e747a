// The port state in the words of the status bar's first panel, shared by the
// window and the program without one.
#pragma once

#include "midi/MidiIn.h"
#include "midi/MidiOut.h"

#include <string>

// "I/O Status: opened" while both ports are open; otherwise what stands in
// the way (the MIDI service, then the input, then the output). `wantedIn`
// and `wantedOut` are the chosen devices' identities, empty when none.
std::string PortStateText(const TMidiIn& in, const TMidiOut& out, const std::string& wantedIn,
                          const std::string& wantedOut);
