// A program that opens both ports on the JACK driver the way the window does
// (the driver chosen at first use and kept until exit), says "open", waits
// for a byte on stdin (sent once its server is gone, or "p" once it is
// stopped and answers nothing), stops and returns from main. Its exit status
// tells the test how far it got.
#include "tests/support/ProgressWait.h"

#include "midi/MidiIn.h"
#include "midi/MidiOut.h"
#include "platform/mmsystem/jack/JackDriver.h"

#include <unistd.h>
#include <cstdio>
#include <cstring>

int main() {
    if (std::strcmp(mm::activeDriver()->name(), "jack") != 0) return 2;
    auto* jack = dynamic_cast<mm::JackDriver*>(mm::activeDriver().get());
    TMidiIn in(nullptr);
    TMidiOut out(nullptr);
    in.SetUsing(true);
    out.SetUsing(true);
    if (in.OpenResult() != MMSYSERR_NOERROR || out.OpenResult() != MMSYSERR_NOERROR) return 3;
    std::puts("open");
    std::fflush(stdout);
    char c = 0;
    if (read(0, &c, 1) != 1) return 4;
    if (c != 'p' && !testwait::Until([&] { return jack->serverGone(); })) return 5;
    out.Put(0x90, 0x3C, 0x64);
    in.SetUsing(false);
    out.SetUsing(false);
    return 0;  // the driver closes its client as the program ends
}
