/*
 * Reports MIDI API calls to one process-wide observer, and each record says whether the calling
 * thread was inside an input callback. setCallObserver publishes the observer and notifyCall reads
 * it, doing nothing while none is set. InputCallbackScope marks the current thread as in a
 * callback for the scope's lifetime.
 */
#include "CallObserver.h"

#include <atomic>

namespace mm {

namespace {
std::atomic<CallObserver*> gObserver{nullptr};
// Per thread, so marking the thread that runs an input callback leaves calls from other threads
// unflagged.
thread_local bool tInCallback = false;
}  // namespace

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
    // Reached only for a value outside the listed enumerators, such as one cast from an integer.
    return "?";
}

void setCallObserver(CallObserver* observer) noexcept {
    gObserver.store(observer, std::memory_order_release);
}

namespace detail {

void notifyCall(Api api, std::uintptr_t handle, std::uintptr_t arg, MMRESULT result) noexcept {
    // The acquire load pairs with the release store in setCallObserver, so the observer's setup is
    // visible by the time onCall runs.
    if (CallObserver* o = gObserver.load(std::memory_order_acquire)) {
        o->onCall(CallRecord{api, handle, arg, result, tInCallback});
    }
}

bool inInputCallback() noexcept {
    return tInCallback;
}

// Saves the flag so that nesting restores it: an inner scope that closes inside an outer one
// leaves the flag true.
InputCallbackScope::InputCallbackScope() noexcept : outer_(tInCallback) {
    tInCallback = true;
}
InputCallbackScope::~InputCallbackScope() {
    tInCallback = outer_;
}

}  // namespace detail

}  // namespace mm
