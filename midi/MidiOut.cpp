#include "MidiOut.h"

#include "platform/mmsystem/HeaderFlags.h"

TMidiOut::TMidiOut(TComponent* AOwner)
    : TDevicePort(AOwner, {&midiOutGetNumDevs, &midiOutGetDevCapsA, &mm::outputIdentity,
                           &mm::findOutput, "Output"}) {}

TMidiOut::~TMidiOut() {
    if (Using()) CloseLoop();
}

void TMidiOut::OpenDevice() {
    FUsing.store(false, std::memory_order_release);
    Open();
    // Published after the handle, so a Put that sees the port open sees it too.
    FUsing.store(true, std::memory_order_release);
}

void TMidiOut::CloseDevice() {
    FUsing.store(false, std::memory_order_release);
    CloseLoop();
}

void TMidiOut::Open() {
    if (FDevices.Absent()) {
        // The wanted device is not there: nothing else is opened in its place.
        FHandle = nullptr;
        FOpenResult = MMSYSERR_BADDEVICEID;
    } else {
        FOpenResult = midiOutOpen(&FHandle, FDevices.LayerIndex(FPort), 0, 0, CALLBACK_NULL);
    }
    FOpen = FOpenResult == MMSYSERR_NOERROR;
}

void TMidiOut::CloseLoop() {
    do {
        FCloseResult = midiOutClose(FHandle);
    } while (FCloseResult == MIDIERR_STILLPLAYING);
    FOpen = false;
}

void TMidiOut::Reset() {
    if (Using()) midiOutReset(FHandle);
}

void TMidiOut::SysEx(char* data, int length) {
    if (!Using() || length <= 2) return;
    MIDIHDR header{};
    header.lpData = data;
    header.dwBufferLength = static_cast<DWORD>(length);
    header.dwFlags = 0;
    if (midiOutPrepareHeader(FHandle, &header, sizeof header) != MMSYSERR_NOERROR) return;
    // Wait for the done flag only when the device took the block; the device
    // sets it from its own context and wakes us.
    if (midiOutLongMsg(FHandle, &header, sizeof header) == MMSYSERR_NOERROR)
        mm::waitFlags(&header, MHDR_DONE);
    midiOutUnprepareHeader(FHandle, &header, sizeof header);
}

namespace MidiOut {
void Register() {
    RegisterComponents("Custom components", {ComponentClassOf<TMidiOut>()});
}
}  // namespace MidiOut
