// TMidiOut: one MIDI output device. Lists the output devices at construction,
// opens the one at Port while Using is true, and sends short messages and
// SysEx blocks to it.
#pragma once

#include "platform/mmsystem/mmsystem.h"
#include "platform/vcl/Classes.h"

#include <atomic>
#include <memory>

class TMidiOut : public TComponent {
  public:
    static constexpr int MaxDevices = 12;

    explicit TMidiOut(TComponent* AOwner);
    ~TMidiOut() override;
    static const char* ClassName() { return "TMidiOut"; }

    bool Using() const noexcept { return FUsing.load(std::memory_order_acquire); }
    void SetUsing(bool value);
    int Port() const noexcept { return FPort; }
    void SetPort(int value);
    int NumDevs() const noexcept { return FNumDevs; }

    MMRESULT OpenResult() const noexcept { return FOpenResult; }
    MMRESULT CloseResult() const noexcept { return FCloseResult; }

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

    // Capability records of the listed devices; the first NumDevs are filled.
    std::unique_ptr<MIDIOUTCAPSA[]> FDevCaps;

  private:
    void Open();
    void CloseLoop();

    std::atomic<bool> FUsing{false};
    int FPort = 0;
    int FNumDevs = 0;
    HMIDIOUT FHandle = nullptr;
    MMRESULT FOpenResult = 0;
    MMRESULT FCloseResult = 0;
};

namespace MidiOut {
// Puts TMidiOut on the designer's palette page "Custom components".
void Register();
}  // namespace MidiOut
