#include "MidiOut.h"

#include "platform/mmsystem/HeaderFlags.h"

TMidiOut::TMidiOut(TComponent* AOwner) : TComponent(AOwner) {}

TMidiOut::~TMidiOut() {
    if (Using()) CloseLoop();
}

void TMidiOut::DevicesChanged() {
    const auto [index, steps] = FDevices.Relist(FAsked, FOpen, FOpenResult,
                                                [this] { return mm::outputDeviceGone(FHandle); });
    if (index >= 0) FPort = index;
    // Put sees the port closed while the handle changes.
    if (steps.Close) {
        FUsing.store(false, std::memory_order_release);
        CloseLoop();
    }
    if (steps.Open) {
        FUsing.store(false, std::memory_order_release);
        Open();
        FUsing.store(true, std::memory_order_release);
    }
    if (FOnDevicesChange.Assigned()) FOnDevicesChange(this);
}

void TMidiOut::SetWanted(const std::string& identity) {
    const int index = IndexOf(identity);
    if (identity.empty() || index >= 0) {
        SetPort(identity.empty() ? -1 : index);
        return;
    }
    FDevices.WantAbsent(identity);
    if (FAsked) Reopen();
}

void TMidiOut::Open() {
    if (FDevices.Absent()) {
        // The wanted device is not there: nothing else is opened in its place.
        FHandle = nullptr;
        FOpenResult = MMSYSERR_BADDEVICEID;
    } else {
        FOpenResult = midiOutOpen(&FHandle, static_cast<UINT>(FPort), 0, 0, CALLBACK_NULL);
    }
    FOpen = FOpenResult == MMSYSERR_NOERROR;
}

void TMidiOut::CloseLoop() {
    do {
        FCloseResult = midiOutClose(FHandle);
    } while (FCloseResult == MIDIERR_STILLPLAYING);
    FOpen = false;
}

void TMidiOut::Reopen() {
    // Put sees the port closed while the handle changes.
    FUsing.store(false, std::memory_order_release);
    CloseLoop();
    Open();
    FUsing.store(true, std::memory_order_release);
}

void TMidiOut::SetUsing(bool value) {
    const bool open = Using();
    if (value && !open) Open();
    if (!value && open) {
        FUsing.store(false, std::memory_order_release);
        CloseLoop();
    }
    FAsked = value;
    // Published after the handle, so a Put that sees the port open sees it too.
    FUsing.store(value, std::memory_order_release);
}

void TMidiOut::SetPort(int value) {
    if (value >= NumDevs()) return;
    FDevices.Want(value);
    if (!Using()) {
        FPort = value;
        return;
    }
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
