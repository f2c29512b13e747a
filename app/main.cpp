// Lists the MIDI devices the ports see, until the window takes over.
#include "midi/MidiIn.h"
#include "midi/MidiOut.h"
#include "platform/mmsystem/MidiDriver.h"

#include <cstdio>

int main() {
    TComponent owner(nullptr);
    auto* in = new TMidiIn(&owner);
    auto* out = new TMidiOut(&owner);
    std::printf("MIDI driver: %s\n", mm::activeDriver()->name());
    std::printf("Input devices: %d\n", in->NumDevs());
    for (int i = 0; i < in->NumDevs(); ++i) std::printf("  %d: %s\n", i, in->FDevCaps[i].szPname);
    std::printf("Output devices: %d\n", out->NumDevs());
    for (int i = 0; i < out->NumDevs(); ++i)
        std::printf("  %d: %s\n", i, out->FDevCaps[i].szPname);
    return 0;
}
