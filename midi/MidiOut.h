// TMidiOut: one MIDI output device. Lists the output devices at construction,
// opens the one at Port while Using is true, and sends short messages and
// SysEx blocks to it.
#pragma once

#include "DevicePort.h"
#include "platform/mmsystem/mmsystem.h"
#include "platform/vcl/Classes.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class TMidiOut : public TDevicePort<MIDIOUTCAPSA> {
  public:
    explicit TMidiOut(TComponent* AOwner);
    ~TMidiOut() override;
    static const char* ClassName() { return "TMidiOut"; }

    // Sends one short message; nothing while the port is closed. Safe to call
    // from the input driver's thread: no allocation, no lock, no wait.
    void Put(Byte status, Byte first, Byte second) noexcept {
        if (!FUsing.load(std::memory_order_acquire)) return;
        midiOutShortMsg(FHandle, DWORD{status} | DWORD{first} << 8 | DWORD{second} << 16);
    }
    void Reset();
    // Sends a complete SysEx message and returns once the device is done with
    // it. Blocks of 2 bytes or fewer are not sent.
    void SysEx(char* data, int length);

  private:
    // Put sees the port closed while the handle changes.
    void OpenDevice() override;
    void CloseDevice() override;
    bool DeviceGone() const noexcept override { return mm::outputDeviceGone(FHandle); }
    void Open();
    void CloseLoop();

    std::atomic<bool> FUsing{false};  // the handle is published to Put
    HMIDIOUT FHandle = nullptr;
};

namespace MidiOut {
// Puts TMidiOut on the designer's palette page "Custom components".
void Register();
}  // namespace MidiOut
