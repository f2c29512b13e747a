/*
 * Builds a test host that owns a MIDI input and output, forwards each short message from the input
 * to the output on the channel Start sets, and posts forwarded ones to a status hand-off. The
 * recording subclass hooks the after-forwarding callback and the input's SysEx event, keeping
 * copies under a mutex that Shorts and SysExBuffers return.
 */
#include "ForwardingHost.h"

#include "app/MessageForwarding.h"

TForwardingHost::TForwardingHost() : TComponent(nullptr) {
    MidiIn = new TMidiIn(this);
    MidiOut = new TMidiOut(this);
    MidiIn->SetOnShort(TMidiShortEvent::Bind<&TForwardingHost::MidiInShort>(this));
}

void TForwardingHost::Start(int channel) {
    // Stored before either port opens, so the first message the input delivers already sees this
    // channel.
    FChannel.store(channel);
    // As the window's Start: each port is set to the device it is to open.
    MidiIn->SetPort(MidiIn->Port());
    MidiIn->SetUsing(true);
    MidiOut->SetPort(MidiOut->Port());
    MidiOut->SetUsing(true);
}

void TForwardingHost::Stop() {
    MidiIn->SetUsing(false);
    MidiOut->SetUsing(false);
}

void TForwardingHost::MidiInShort(TObject* Sender, Byte Status, Byte First, Byte Second) {
    if (ForwardShort(*MidiOut, FChannel.load(std::memory_order_relaxed), Status, First, Second))
        FStatus.Post(Status, First, Second);
    if (OnShortSeen.Assigned()) OnShortSeen(Sender, Status, First, Second);
}

TRecordingHost::TRecordingHost() {
    OnShortSeen = TMidiShortEvent::Bind<&TRecordingHost::Seen>(this);
    MidiIn->SetOnSysEx(TMidiSysExEvent::Bind<&TRecordingHost::SysEx>(this));
}

std::vector<DWORD> TRecordingHost::Shorts() {
    std::lock_guard lock(FMutex);
    return FShorts;
}

std::vector<std::string> TRecordingHost::SysExBuffers() {
    std::lock_guard lock(FMutex);
    return FSysEx;
}

void TRecordingHost::Seen(TObject*, Byte Status, Byte First, Byte Second) {
    std::lock_guard lock(FMutex);
    // Packs status, first and second byte into the low three bytes, e.g. 0x90, 60, 100 gives
    // 0x00643C90.
    FShorts.push_back(DWORD{Status} | DWORD{First} << 8 | DWORD{Second} << 16);
}

void TRecordingHost::SysEx(TObject*, char* Data, int Size) {
    std::lock_guard lock(FMutex);
    FSysEx.emplace_back(Data, static_cast<std::size_t>(Size));
}
