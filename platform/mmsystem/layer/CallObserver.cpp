/*
 * Gives each Api value a printable name and holds the state that the inline notify path reads: the
 * installed observer pointer and a per-thread flag that is set while an input callback runs.
 */
#include "CallObserver.h"

#include <atomic>

namespace mm {

const char* apiName(Api api) noexcept {
    switch (api) {
        case Api::midiInGetNumDevs:
            return "midiInGetNumDevs";
        case Api::midiInGetDevCapsA:
            return "midiInGetDevCapsA";
        case Api::midiInOpen:
            return "midiInOpen";
        case Api::midiInClose:
            return "midiInClose";
        case Api::midiInStart:
            return "midiInStart";
        case Api::midiInStop:
            return "midiInStop";
        case Api::midiInReset:
            return "midiInReset";
        case Api::midiInPrepareHeader:
            return "midiInPrepareHeader";
        case Api::midiInUnprepareHeader:
            return "midiInUnprepareHeader";
        case Api::midiInAddBuffer:
            return "midiInAddBuffer";
        case Api::midiOutGetNumDevs:
            return "midiOutGetNumDevs";
        case Api::midiOutGetDevCapsA:
            return "midiOutGetDevCapsA";
        case Api::midiOutOpen:
            return "midiOutOpen";
        case Api::midiOutClose:
            return "midiOutClose";
        case Api::midiOutShortMsg:
            return "midiOutShortMsg";
        case Api::midiOutReset:
            return "midiOutReset";
        case Api::midiOutPrepareHeader:
            return "midiOutPrepareHeader";
        case Api::midiOutLongMsg:
            return "midiOutLongMsg";
        case Api::midiOutUnprepareHeader:
            return "midiOutUnprepareHeader";
    }
    // Reached only for a value outside the enumerators, because each enumerator returns above;
    // callers get "?" instead of null.
    return "?";
}

void setCallObserver(CallObserver* observer) noexcept {
    // The release store pairs with the acquire load in notifyCall, so a thread that sees the new
    // pointer also sees the observer's earlier setup writes.
    detail::gCallObserver.store(observer, std::memory_order_release);
}

namespace detail {

// Starts null, so until setCallObserver is called, notifyCall does nothing beyond this load.
std::atomic<CallObserver*> gCallObserver{nullptr};
constinit thread_local bool tInInputCallback = false;

}  // namespace detail

}  // namespace mm
