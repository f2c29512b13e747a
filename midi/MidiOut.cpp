#include "MidiOut.h"

#include "platform/mmsystem/HeaderFlags.h"

#include <cstdio>

TMidiOut::TMidiOut(TComponent* AOwner) : TComponent(AOwner) {
    FDevCaps = std::make_unique<MIDIOUTCAPSA[]>(MaxDevices);
    const UINT n = midiOutGetNumDevs();
    FNumDevs = n > static_cast<UINT>(MaxDevices) ? MaxDevices : static_cast<int>(n);
    for (int i = 0; i < FNumDevs; ++i) {
        if (midiOutGetDevCapsA(static_cast<UINT_PTR>(i), &FDevCaps[i], sizeof(MIDIOUTCAPSA)) !=
            MMSYSERR_NOERROR) {
            std::snprintf(FDevCaps[i].szPname, sizeof FDevCaps[i].szPname,
                          "Output %d (unavailable)", i + 1);
        }
    }
}

TMidiOut::~TMidiOut() {
    if (Using()) CloseLoop();
}

void TMidiOut::Open() {
    FOpenResult = midiOutOpen(&FHandle, static_cast<UINT>(FPort), 0, 0, CALLBACK_NULL);
}

void TMidiOut::CloseLoop() {
    do {
        FCloseResult = midiOutClose(FHandle);
    } while (FCloseResult == MIDIERR_STILLPLAYING);
}

void TMidiOut::SetUsing(bool value) {
    const bool open = Using();
    if (value && !open) Open();
    if (!value && open) CloseLoop();
    // Published after the handle, so a Put that sees the port open sees it too.
    FUsing.store(value, std::memory_order_release);
}

void TMidiOut::SetPort(int value) {
    if (value >= FNumDevs) return;
    if (!Using()) {
        FPort = value;
        return;
    }
    // Put sees the port closed while the handle changes.
    FUsing.store(false, std::memory_order_release);
    CloseLoop();
    FPort = value;
    Open();
    FUsing.store(true, std::memory_order_release);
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
