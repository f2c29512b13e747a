// The midiOut calls over the active driver. How an open and a close are made
// safe: docs/port-lifecycle.md.
#include "CallObserver.h"
#include "DeviceCalls.h"
#include "DeviceHandles.h"
#include "DeviceList.h"
#include "HeaderFlags.h"
#include "MidiDriver.h"
#include "MidiParser.h"
#include "NeverDestroyed.h"
#include "OpenFailureLog.h"
#include "mmsystem.h"

#include <atomic>
#include <mutex>

namespace mm {
namespace {

// The completion target for sendLong. queued counts blocks handed to the port whose longDone has
// not yet run.
class OutEntry final : public LongCompletion {
  public:
    std::shared_ptr<Driver> driver;
    std::unique_ptr<OutputPort> port;
    std::mutex apiMutex;
    std::atomic<int> queued{0};

    // Runs in the driver's context. The flags change before the count drops, so a close that sees
    // zero finds every header done.
    void longDone(MIDIHDR* header) noexcept override {
        setFlags(header, MHDR_DONE, MHDR_INQUEUE);
        queued.fetch_sub(1, std::memory_order_acq_rel);
    }
};

// Inline: on the forwarding path a lookup checks the guard without a call.
[[gnu::always_inline]] inline DeviceHandles<OutEntry>& table() {
    static NeverDestroyed<DeviceHandles<OutEntry>> t;
    return t.get();
}

}  // namespace
}  // namespace mm

using namespace mm;

UINT midiOutGetNumDevs() {
    return countDevices(Api::midiOutGetNumDevs, detail::Direction::output);
}

MMRESULT midiOutGetDevCapsA(UINT_PTR uDeviceID, MIDIOUTCAPSA* pmoc, UINT cbmoc) {
    const MMRESULT r = fillCaps(detail::Direction::output, uDeviceID, pmoc, cbmoc);
    // Only on success; on failure the caps may not have been written.
    if (r == MMSYSERR_NOERROR) {
        pmoc->wTechnology = 1;  // a MIDI port
        // One bit per channel: all 16 channels.
        pmoc->wChannelMask = 0xFFFF;
    }
    return record(Api::midiOutGetDevCapsA, nullptr, uDeviceID, r);
}

// The callback arguments go unused, since only CALLBACK_NULL is accepted.
MMRESULT midiOutOpen(HMIDIOUT* phmo, UINT uDeviceID, DWORD_PTR dwCallback, DWORD_PTR dwInstance,
                     DWORD fdwOpen) {
    (void)dwCallback;
    (void)dwInstance;
    if (!phmo) return record(Api::midiOutOpen, nullptr, uDeviceID, MMSYSERR_INVALPARAM);
    *phmo = nullptr;
    if (fdwOpen != CALLBACK_NULL)  // output notices are not offered
        return record(Api::midiOutOpen, nullptr, uDeviceID, MMSYSERR_INVALFLAG);
    auto driver = activeDriver();
    std::optional<ListedNow> listed;
    if (uDeviceID == MIDI_MAPPER) {  // the driver's default output: its first device
        // Checked on a fresh listing. With no outputs, the failure carries MIDIERR_NODEVICE and no
        // listed entry.
        if (driver->outputDevices().empty())
            return record(Api::midiOutOpen, nullptr, uDeviceID,
                          openFailed(false, uDeviceID, nullptr, MIDIERR_NODEVICE, {}));
    } else {
        listed = listedNow(*driver, driver, detail::Direction::output, uDeviceID);
        if (!listed)
            return record(Api::midiOutOpen, nullptr, uDeviceID,
                          notListed(driver, false, uDeviceID));
    }
    auto entry = std::make_unique<OutEntry>();
    OutEntry* e = entry.get();
    // listed is empty exactly on the mapper path, which opens index 0.
    OpenResult<OutputPort> opened =
        listed ? driver->openListedOutput(listed->entry, listed->index) : driver->openOutput(0);
    if (!opened.port)
        return record(Api::midiOutOpen, nullptr, uDeviceID,
                      openFailed(false, uDeviceID, listed ? &listed->entry : nullptr, opened.error,
                                 opened.reason));
    e->port = std::move(opened.port);
    e->driver = std::move(driver);
    const std::uint64_t id = table().insert(std::move(entry));
    if (id == 0) {
        // The port is closed before the entry it completes into is destroyed.
        e->port->close();
        return record(Api::midiOutOpen, nullptr, uDeviceID, MMSYSERR_NOMEM);
    }
    *phmo = toHandle<HMIDIOUT>(id);
    return record(Api::midiOutOpen, *phmo, uDeviceID, MMSYSERR_NOERROR);
}

MMRESULT midiOutClose(HMIDIOUT hmo) {
    {
        auto e = table().find(toId(hmo));
        if (!e) return record(Api::midiOutClose, hmo, 0, MMSYSERR_INVALHANDLE);
        std::lock_guard lock(e->apiMutex);
        // Any block still in the port blocks the close. Output has no sink, so there is nothing to
        // quiesce.
        if (e->queued.load() != 0) return record(Api::midiOutClose, hmo, 0, MIDIERR_STILLPLAYING);
        if (MMRESULT r = e->port->close()) return record(Api::midiOutClose, hmo, 0, r);
    }
    auto gone = table().remove(toId(hmo));
    return record(Api::midiOutClose, hmo, 0, MMSYSERR_NOERROR);
}

// No apiMutex: sendShort may be called from any thread.
MMRESULT midiOutShortMsg(HMIDIOUT hmo, DWORD dwMsg) {
    auto e = table().find(toId(hmo));
    if (!e) return record(Api::midiOutShortMsg, hmo, dwMsg, MMSYSERR_INVALHANDLE);
    // Example: dwMsg 0x00403C90 unpacks to 0x90, 0x3C, 0x40. Only the status byte plus the data
    // count from shortDataLength is sent.
    const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(dwMsg),
                                   static_cast<std::uint8_t>(dwMsg >> 8),
                                   static_cast<std::uint8_t>(dwMsg >> 16)};
    const int data = shortDataLength(bytes[0]);
    if (data < 0) return record(Api::midiOutShortMsg, hmo, dwMsg, MMSYSERR_INVALPARAM);
    e->port->sendShort(bytes, static_cast<std::size_t>(data) + 1);
    return record(Api::midiOutShortMsg, hmo, dwMsg, MMSYSERR_NOERROR);
}

MMRESULT midiOutReset(HMIDIOUT hmo) {
    auto e = table().find(toId(hmo));
    if (!e) return record(Api::midiOutReset, hmo, 0, MMSYSERR_INVALHANDLE);
    std::lock_guard lock(e->apiMutex);
    // Queued blocks are given back before the controller messages go out: 3 controllers with value
    // 0 on each of 16 channels, 48 messages.
    e->port->cancelLong();
    for (std::uint8_t ch = 0; ch < 16; ++ch) {  // sustain off, all sound off, all notes off
        for (std::uint8_t controller : {std::uint8_t{64}, std::uint8_t{120}, std::uint8_t{123}}) {
            const std::uint8_t msg[3] = {static_cast<std::uint8_t>(0xB0 | ch), controller, 0};
            e->port->sendShort(msg, 3);
        }
    }
    return record(Api::midiOutReset, hmo, 0, MMSYSERR_NOERROR);
}

MMRESULT midiOutPrepareHeader(HMIDIOUT hmo, MIDIHDR* pmh, UINT cbmh) {
    const auto arg = reinterpret_cast<std::uintptr_t>(pmh);
    const auto e = table().find(toId(hmo));
    if (!e) return record(Api::midiOutPrepareHeader, hmo, arg, MMSYSERR_INVALHANDLE);
    return record(Api::midiOutPrepareHeader, hmo, arg, prepareHeader(pmh, cbmh));
}

MMRESULT midiOutLongMsg(HMIDIOUT hmo, MIDIHDR* pmh, UINT cbmh) {
    const auto arg = reinterpret_cast<std::uintptr_t>(pmh);
    auto e = table().find(toId(hmo));
    if (!e) return record(Api::midiOutLongMsg, hmo, arg, MMSYSERR_INVALHANDLE);
    if (const MMRESULT r = checkQueueable(pmh, cbmh))
        return record(Api::midiOutLongMsg, hmo, arg, r);
    std::lock_guard lock(e->apiMutex);
    // Flags and count are set before sendLong, because longDone may run on the driver thread
    // before sendLong returns.
    setFlags(pmh, MHDR_INQUEUE, MHDR_DONE);
    e->queued.fetch_add(1, std::memory_order_acq_rel);
    const MMRESULT r = e->port->sendLong(reinterpret_cast<const std::uint8_t*>(pmh->lpData),
                                         pmh->dwBufferLength, pmh, *e);
    // On refusal, INQUEUE is cleared and the count undone; DONE stays clear. apiMutex keeps
    // midiOutReset's cancelLong from running in between.
    if (r != MMSYSERR_NOERROR) {
        setFlags(pmh, 0, MHDR_INQUEUE);
        e->queued.fetch_sub(1, std::memory_order_acq_rel);
    }
    return record(Api::midiOutLongMsg, hmo, arg, r);
}

MMRESULT midiOutUnprepareHeader(HMIDIOUT hmo, MIDIHDR* pmh, UINT cbmh) {
    const auto arg = reinterpret_cast<std::uintptr_t>(pmh);
    const auto e = table().find(toId(hmo));
    if (!e) return record(Api::midiOutUnprepareHeader, hmo, arg, MMSYSERR_INVALHANDLE);
    return record(Api::midiOutUnprepareHeader, hmo, arg, unprepareHeader(pmh, cbmh));
}

bool mm::outputDeviceGone(HMIDIOUT hmo) noexcept {
    auto e = table().find(toId(hmo));
    // False for an unknown handle.
    return e && e->port->deviceGone();
}
