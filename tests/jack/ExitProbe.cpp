// A program that opens both ports on the JACK driver the way the window does
// (the driver chosen at first use and kept until exit), says "open", waits
// for a byte on stdin (sent once its server is gone), stops and returns from
// main. Its exit status tells the test how far it got.
#include "midi/MidiIn.h"
#include "midi/MidiOut.h"
#include "platform/mmsystem/JackDriver.h"

#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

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
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!jack->serverGone()) {
        if (std::chrono::steady_clock::now() > deadline) return 5;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    out.Put(0x90, 0x3C, 0x64);
    in.SetUsing(false);
    out.SetUsing(false);
    return 0;  // the driver closes its client as the program ends
}
