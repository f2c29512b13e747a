// The forwarding as the program runs it, in a process of its own so that its
// memory, threads and descriptors can be watched from outside: opens the
// input and output devices whose names contain the given texts, forwards on
// the given channel, says "ready" and runs until SIGTERM.
#include "tests/support/ForwardingHost.h"

#include <unistd.h>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<bool> gStop{false};

template <class Port>
int find(const Port& port, const char* text) {
    for (int i = 0; i < port.NumDevs(); ++i)
        if (std::strstr(port.FDevCaps[i].szPname, text)) return i;
    return -2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s INPUT-NAME OUTPUT-NAME CHANNEL\n", argv[0]);
        return 2;
    }
    std::signal(SIGTERM, [](int) { gStop = true; });
    TForwardingHost f;
    const int in = find(*f.MidiIn, argv[1]);
    const int out = find(*f.MidiOut, argv[2]);
    if (in < 0 || out < 0) {
        std::fprintf(stderr, "devices not found\n");
        return 3;
    }
    f.MidiIn->SetPort(in);
    f.MidiOut->SetPort(out);
    f.Start(std::atoi(argv[3]));
    std::printf("ready\n");
    std::fflush(stdout);
    while (!gStop) pause();
    f.MidiIn->SetUsing(false);
    f.MidiOut->SetUsing(false);
    return 0;
}
