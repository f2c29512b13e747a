// The forwarding as the program runs it, in a process of its own so that its
// memory, threads and descriptors can be watched from outside: opens the
// input and output devices whose names contain the given texts, forwards on
// the given channel, says "ready" and runs until SIGTERM.
#include "app/MessageForwarding.h"
#include "midi/MidiIn.h"
#include "midi/MidiOut.h"

#include <unistd.h>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<bool> gStop{false};

struct Forwarder : TComponent {
    Forwarder() : TComponent(nullptr) {
        MidiIn = new TMidiIn(this);
        MidiOut = new TMidiOut(this);
        MidiIn->SetOnShort(TMidiShortEvent::Bind<&Forwarder::MidiInShort>(this));
    }
    void MidiInShort(TObject*, Byte s, Byte f, Byte v) {
        ForwardShort(*MidiOut, FChannel.load(std::memory_order_relaxed), s, f, v);
    }
    TMidiIn* MidiIn;
    TMidiOut* MidiOut;
    std::atomic<int> FChannel{0};
};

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
    Forwarder f;
    const int in = find(*f.MidiIn, argv[1]);
    const int out = find(*f.MidiOut, argv[2]);
    if (in < 0 || out < 0) {
        std::fprintf(stderr, "devices not found\n");
        return 3;
    }
    f.FChannel = std::atoi(argv[3]);
    f.MidiIn->SetPort(in);
    f.MidiIn->SetUsing(true);
    f.MidiOut->SetPort(out);
    f.MidiOut->SetUsing(true);
    std::printf("ready\n");
    std::fflush(stdout);
    while (!gStop) pause();
    f.MidiIn->SetUsing(false);
    f.MidiOut->SetUsing(false);
    return 0;
}
