// A stand-in for the main window where tests, benchmarks and the soak need
// the forwarding without a window: owns the two ports (input created first,
// so it is destroyed first) and forwards from the input's OnShort.
#pragma once

#include "app/MessageForwarding.h"
#include "app/StatusHandOff.h"
#include "midi/MidiIn.h"
#include "midi/MidiOut.h"

#include <atomic>

class TForwardingHost : public TComponent {
  public:
    TForwardingHost() : TComponent(nullptr) {
        MidiIn = new TMidiIn(this);
        MidiOut = new TMidiOut(this);
        MidiIn->SetOnShort(TMidiShortEvent::Bind<&TForwardingHost::MidiInShort>(this));
    }
    // Opens the input, then the output, as Start does.
    void Start(int channel) {
        MidiIn->SetUsing(true);
        MidiOut->SetUsing(true);
        FChannel.store(channel);
    }
    void MidiInShort(TObject*, Byte Status, Byte First, Byte Second) {
        if (ForwardShort(*MidiOut, FChannel.load(std::memory_order_relaxed), Status, First, Second))
            FStatus.Post(Status, First, Second);
    }

    TMidiIn* MidiIn;
    TMidiOut* MidiOut;
    std::atomic<int> FChannel{0};
    TStatusHandOff FStatus;
};
