// What the midiIn and midiOut halves of the device layer do alike: record a
// call for the observer, fill a capability record, check a header.
#pragma once

#include "CallObserver.h"
#include "ListedDevices.h"
#include "platform/mmsystem/HeaderFlags.h"
#include "platform/mmsystem/MidiDriver.h"
#include "platform/mmsystem/mmsystem.h"

#include <cstdint>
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

// The device listed at `id` and where it stands in the driver's list now;
// nothing when it has gone, so that no other device is opened in its place.
struct ListedNow {
    DeviceEntry entry;
    std::size_t index;
};
inline std::optional<ListedNow> listedNow(Driver& driver, const std::shared_ptr<Driver>& owner,
                                          detail::Direction dir, UINT_PTR id) {
    auto listed = detail::listedEntry(owner, dir, id);
    if (!listed) return std::nullopt;
    const auto index = detail::currentIndex(driver, dir, *listed);
    if (!index) return std::nullopt;
    return ListedNow{std::move(*listed), *index};
}

// What an open answers when listedNow() found nothing: no driver when the
// driver did not answer the listing, else a device that is not there.
inline MMRESULT notListedResult(const Driver& driver) noexcept {
    return driver.serviceState() == ServiceState::ready ? MMSYSERR_BADDEVICEID : MMSYSERR_NODRIVER;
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
