// TMidiIn: one MIDI input device. Lists the input devices at construction,
// opens the one at Port while Using is true, raises OnShort for each short
// message and OnSysEx for each filled SysEx buffer, and recycles the buffers.
#pragma once

#include "DevicePort.h"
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

class TMidiIn : public TDevicePort<MIDIINCAPSA> {
  public:
    static constexpr int SysExBufferCount = 8;
    static constexpr int SysExBufferSize = 128;

    explicit TMidiIn(TComponent* AOwner);
    ~TMidiIn() override;
    static const char* ClassName() { return "TMidiIn"; }

    const TMidiShortEvent& OnShort() const noexcept { return FOnShort; }
    void SetOnShort(TMidiShortEvent e) noexcept { FOnShort = e; }
    bool UseShort() const noexcept { return FUseShort.load(std::memory_order_relaxed); }
    void SetUseShort(bool value) noexcept;
    const TMidiSysExEvent& OnSysEx() const noexcept { return FOnSysEx; }
    void SetOnSysEx(TMidiSysExEvent e) noexcept { FOnSysEx = e; }
    bool UseSysEx() const noexcept { return FUseSysEx.load(std::memory_order_relaxed); }
    void SetUseSysEx(bool value) noexcept;

    // Notice context.
    void ShortIn(TMessage& Message);
    void LongIn(TMessage& Message);

  private:
    friend void CALLBACK MidiInCallback(HMIDIIN, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR);

    void OpenDevice() override { Prepare(); }
    void CloseDevice() override { UnPrepare(); }
    bool DeviceGone() const noexcept override { return mm::inputDeviceGone(FHandle); }
    void Prepare();
    void UnPrepare();
    void PrepSysEx();
    void UnPrepSysEx();
    void HandBackLoop();
    void HandBack(std::uint32_t ticket);
    MIDIHDR& Header(int i) noexcept { return FSysExHeaders[i]; }

    std::atomic<bool> FUseShort{true};
    TMidiShortEvent FOnShort;
    HMIDIIN FHandle = nullptr;
    char* FSysExData = nullptr;
    std::atomic<bool> FUseSysEx{true};
    TMidiSysExEvent FOnSysEx;
    MIDIHDR* FSysExHeaders = nullptr;
    std::atomic<bool> FClosing{false};
    bool FBuffersQueued = false;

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
