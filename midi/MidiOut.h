// TMidiOut: one MIDI output device. Lists the output devices at construction,
// opens the one at Port while Using is true, and sends short messages and
// SysEx blocks to it.
#pragma once

#include "FollowedDevices.h"
#include "platform/mmsystem/mmsystem.h"
#include "platform/vcl/Classes.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class TMidiOut : public TComponent {
  public:
    static constexpr int MaxDevices = 12;

    explicit TMidiOut(TComponent* AOwner);
    ~TMidiOut() override;
    static const char* ClassName() { return "TMidiOut"; }

    bool Using() const noexcept { return FAsked; }
    void SetUsing(bool value);
    int Port() const noexcept { return FPort; }
    void SetPort(int value);
    int NumDevs() const noexcept { return FDevices.NumDevs(); }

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
    std::unique_ptr<MIDIOUTCAPSA[]> FDevCaps = std::make_unique<MIDIOUTCAPSA[]>(MaxDevices);

    // Devices that come and go, as on the input port: the port lists them
    // again, keeps to the wanted device (closing it when it goes, opening it
    // again when it comes back while Using is true) and raises
    // OnDevicesChange on the user-interface thread.
    void SetOnDevicesChange(TNotifyEvent e) noexcept { FOnDevicesChange = e; }
    std::string Identity(int index) const { return FDevices.Identity(index); }
    int IndexOf(const std::string& identity) const { return FDevices.IndexOf(identity); }
    const std::string& Wanted() const noexcept { return FDevices.Wanted(); }
    void SetWanted(const std::string& identity);
    bool Opened() const noexcept { return FOpen; }

  private:
    void DevicesChanged();
    void Open();
    void CloseLoop();
    // Closes and opens again, Put seeing the port closed in between.
    void Reopen();

    bool FAsked = false;              // behind Using: the port was asked to be open
    std::atomic<bool> FUsing{false};  // the handle is published to Put
    int FPort = 0;
    HMIDIOUT FHandle = nullptr;
    MMRESULT FOpenResult = 0;
    MMRESULT FCloseResult = 0;

    bool FOpen = false;
    TNotifyEvent FOnDevicesChange;
    TFollowedDevices<MIDIOUTCAPSA> FDevices{
        {&midiOutGetNumDevs, &midiOutGetDevCapsA, &mm::outputIdentity, &mm::findOutput, "Output"},
        FDevCaps.get(),
        MaxDevices,
        [this] { DevicesChanged(); }};
};

namespace MidiOut {
// Puts TMidiOut on the designer's palette page "Custom components".
void Register();
}  // namespace MidiOut
