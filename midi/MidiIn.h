// TMidiIn: one MIDI input device. Lists the input devices at construction,
// opens the one at Port while Using is true, raises OnShort for each short
// message and OnSysEx for each filled SysEx buffer, and recycles the buffers.
#pragma once

#include "FollowedDevices.h"
#include "platform/mmsystem/mmsystem.h"
#include "platform/mmsystem/sync/ActiveCalls.h"
#include "platform/vcl/Classes.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

using TMidiShortEvent =
    TMethod<TObject* /*Sender*/, Byte /*Status*/, Byte /*First*/, Byte /*Second*/>;
using TMidiSysExEvent = TMethod<TObject* /*Sender*/, char* /*SysExAdd*/, int /*MsgSize*/>;

class TMidiIn : public TComponent {
  public:
    static constexpr int MaxDevices = 12;
    static constexpr int SysExBufferCount = 8;
    static constexpr int SysExBufferSize = 128;

    explicit TMidiIn(TComponent* AOwner);
    ~TMidiIn() override;
    static const char* ClassName() { return "TMidiIn"; }

    bool Using() const noexcept { return FUsing; }
    void SetUsing(bool value);
    int Port() const noexcept { return FPort; }
    void SetPort(int index);
    int NumDevs() const noexcept { return FDevices.NumDevs(); }
    const TMidiShortEvent& OnShort() const noexcept { return FOnShort; }
    void SetOnShort(TMidiShortEvent e) noexcept { FOnShort = e; }
    bool UseShort() const noexcept { return FUseShort.load(std::memory_order_relaxed); }
    void SetUseShort(bool value) noexcept;
    const TMidiSysExEvent& OnSysEx() const noexcept { return FOnSysEx; }
    void SetOnSysEx(TMidiSysExEvent e) noexcept { FOnSysEx = e; }
    bool UseSysEx() const noexcept { return FUseSysEx.load(std::memory_order_relaxed); }
    void SetUseSysEx(bool value) noexcept;

    MMRESULT OpenResult() const noexcept { return FOpenResult; }
    MMRESULT CloseResult() const noexcept { return FCloseResult; }

    // Capability records of the listed devices; the first NumDevs are filled.
    std::unique_ptr<MIDIINCAPSA[]> FDevCaps = std::make_unique<MIDIINCAPSA[]>(MaxDevices);

    // Devices that come and go. The port lists them again when they change
    // and then raises OnDevicesChange, on the user-interface thread. The
    // device it was pointed at stays the wanted one: while Using is true it
    // is closed when it goes and opened again when it comes back.
    void SetOnDevicesChange(TNotifyEvent e) noexcept { FOnDevicesChange = e; }
    // The identity of listed device `index`; empty when there is none.
    std::string Identity(int index) const { return FDevices.Identity(index); }
    // The index of the listed device `identity` names; -1 when not listed.
    int IndexOf(const std::string& identity) const { return FDevices.IndexOf(identity); }
    // The wanted device's identity: set with Port, or on its own when the
    // device is not listed now (an open then fails and opens nothing).
    const std::string& Wanted() const noexcept { return FDevices.Wanted(); }
    void SetWanted(const std::string& identity);
    // True while the device is open.
    bool Opened() const noexcept { return FOpen; }

    // Notice context.
    void ShortIn(TMessage& Message);
    void LongIn(TMessage& Message);

  private:
    friend void CALLBACK MidiInCallback(HMIDIIN, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR);

    void DevicesChanged();
    void Prepare();
    void UnPrepare();
    void PrepSysEx();
    void UnPrepSysEx();
    void HandBackLoop();
    void HandBack(std::uint32_t ticket);
    MIDIHDR& Header(int i) noexcept { return FSysExHeaders[i]; }

    bool FUsing = false;
    int FPort = 0;
    std::atomic<bool> FUseShort{true};
    TMidiShortEvent FOnShort;
    HMIDIIN FHandle = nullptr;
    char* FSysExData = nullptr;
    std::atomic<bool> FUseSysEx{true};
    TMidiSysExEvent FOnSysEx;
    MIDIHDR* FSysExHeaders = nullptr;
    MMRESULT FOpenResult = 0;
    MMRESULT FCloseResult = 0;
    std::atomic<bool> FClosing{false};
    bool FBuffersQueued = false;

    bool FOpen = false;
    TNotifyEvent FOnDevicesChange;
    TFollowedDevices<MIDIINCAPSA> FDevices{
        {&midiInGetNumDevs, &midiInGetDevCapsA, &mm::inputIdentity, &mm::findInput, "Input"},
        FDevCaps.get(),
        MaxDevices,
        [this] { DevicesChanged(); }};

    // The hand-back of returned buffers runs on a worker of our own, since no
    // midiIn call may be made from inside the input callback. The callback puts
    // the buffer's index into a ring and counts it in FHandBacks; a close waits
    // until every ticket is handled, so the ring holds only the current open's
    // tickets (at most eight) and never fills. See docs/port-lifecycle.md.
    static constexpr std::uint32_t RingSize = 2 * SysExBufferCount;
    std::atomic<std::uint32_t> FHandBackRing[RingSize] = {};  // 0 = empty slot
    std::uint32_t FHandBackHead = 0;                          // callback only
    std::uint32_t FHandBackTail = 0;                          // worker only
    mm::ActiveCalls FHandBacks;
    std::atomic<bool> FWorkerQuit{false};
    std::counting_semaphore<> FHandBackReady{0};
    std::thread FWorker;
};

void CALLBACK MidiInCallback(HMIDIIN hMidiIn, UINT wMsg, DWORD_PTR dwInstance, DWORD_PTR dwParam1,
                             DWORD_PTR dwParam2);

namespace MidiIn {
// Puts TMidiIn on the designer's palette page "Custom components".
void Register();
}  // namespace MidiIn
