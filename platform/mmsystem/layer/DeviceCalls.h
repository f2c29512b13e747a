// What the midiIn and midiOut halves of the device layer do alike: record a
// call for the observer, fill a capability record, check a header.
#pragma once

#include "CallObserver.h"
#include "ListedDevices.h"
#include "OpenFailureLog.h"
#include "platform/mmsystem/HeaderFlags.h"
#include "platform/mmsystem/MidiDriver.h"
#include "platform/mmsystem/mmsystem.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mm {

// Tells the observer about the call and hands its result back.
inline MMRESULT record(Api api, const void* handle, std::uintptr_t arg, MMRESULT result) noexcept {
    detail::notifyCall(api, reinterpret_cast<std::uintptr_t>(handle), arg, result);
    return result;
}

// Lists one direction of the active driver now and keeps that list (later
// indexes name its entries); the count is recorded.
inline UINT countDevices(Api api, detail::Direction dir) {
    const auto n = static_cast<UINT>(detail::takeListing(activeDriver(), dir));
    detail::notifyCall(api, 0, 0, n);
    return n;
}

// The fields both kinds of capability record share: no registered
// manufacturer, version 1.0 and the name of the device listed at `id`.
template <class Caps>
MMRESULT fillCaps(detail::Direction dir, UINT_PTR id, Caps* caps, UINT size) {
    if (!caps || size != sizeof(Caps)) return MMSYSERR_INVALPARAM;
    const auto entry = detail::listedEntry(activeDriver(), dir, id);
    if (!entry) return MMSYSERR_BADDEVICEID;
    *caps = Caps{};
    caps->wMid = 0xFFFF;
    caps->vDriverVersion = 0x0100;
    // A driver's name may be anything; a blank one shows as the device's number.
    const std::string shown = safeDeviceName(entry->name, "Device " + std::to_string(id + 1));
    copyDeviceName(shown, caps->szPname, sizeof caps->szPname);
    return MMSYSERR_NOERROR;
}

// What an open answers when the device is not in the list the caller was
// given: no driver when the driver did not answer the listing, else a device
// that is not there.
inline MMRESULT notListedResult(const Driver& driver) noexcept {
    return driver.serviceState() == ServiceState::ready ? MMSYSERR_BADDEVICEID : MMSYSERR_NODRIVER;
}

// The look-up and open of midiInOpen and midiOutOpen: the device listed at
// `id` in the list the caller was given (for the output mapper, the first
// device now) is opened by the driver by its identity, so that no other
// device is opened in its place, and `entry` goes into `table` with its port
// and driver. `open(driver, listed, entry)` asks the driver. Returns the
// handle's id, or 0 with the error in `result`; a failure is also told on
// standard error (OpenFailureLog.h).
template <class Table, class Entry, class Open>
std::uint64_t openListed(Table& table, detail::Direction dir, UINT_PTR id,
                         std::unique_ptr<Entry> entry, Open&& open, MMRESULT& result) {
    std::shared_ptr<Driver> driver = activeDriver();
    std::optional<DeviceEntry> listed;
    if (dir == detail::Direction::output && id == MIDI_MAPPER) {
        std::vector<DeviceEntry> now = driver->outputDevices();
        if (now.empty()) {
            result = openFailed(false, static_cast<UINT>(id), nullptr, MIDIERR_NODEVICE, {});
            return 0;
        }
        listed = std::move(now.front());
    } else {
        listed = detail::listedEntry(driver, dir, id);
    }
    const bool input = dir == detail::Direction::input;
    if (!listed) {
        result = notListed(driver, input, static_cast<UINT>(id));
        return 0;
    }
    auto opened = open(*driver, *listed, *entry);
    if (!opened.port) {
        // A device the caller's list held that the driver no longer finds.
        if (opened.error == MMSYSERR_BADDEVICEID && opened.reason.empty())
            opened.reason = notListedReason(ServiceState::ready, true);
        result = openFailed(input, static_cast<UINT>(id), &*listed, opened.error, opened.reason);
        return 0;
    }
    Entry* e = entry.get();
    e->port = std::move(opened.port);
    e->driver = std::move(driver);
    const std::uint64_t handle = table.insert(std::move(entry));
    if (handle == 0) {
        e->port->close();
        result = MMSYSERR_NOMEM;
        return 0;
    }
    result = MMSYSERR_NOERROR;
    return handle;
}

inline bool validHeader(const MIDIHDR* h, UINT size) noexcept {
    return h && size == sizeof(MIDIHDR) && h->lpData && h->dwBufferLength > 0;
}

inline MMRESULT prepareHeader(MIDIHDR* h, UINT size) noexcept {
    if (!validHeader(h, size)) return MMSYSERR_INVALPARAM;
    setFlags(h, MHDR_PREPARED, 0);
    return MMSYSERR_NOERROR;
}

inline MMRESULT unprepareHeader(MIDIHDR* h, UINT size) noexcept {
    if (!h || size != sizeof(MIDIHDR)) return MMSYSERR_INVALPARAM;
    if (loadFlags(h) & MHDR_INQUEUE) return MIDIERR_STILLPLAYING;
    setFlags(h, 0, MHDR_PREPARED);
    return MMSYSERR_NOERROR;
}

// Whether a header may be queued (an input buffer or an output block).
inline MMRESULT checkQueueable(MIDIHDR* h, UINT size) noexcept {
    if (!validHeader(h, size)) return MMSYSERR_INVALPARAM;
    const DWORD flags = loadFlags(h);
    if (!(flags & MHDR_PREPARED)) return MIDIERR_UNPREPARED;
    if (flags & MHDR_INQUEUE) return MIDIERR_STILLPLAYING;
    return MMSYSERR_NOERROR;
}

}  // namespace mm
