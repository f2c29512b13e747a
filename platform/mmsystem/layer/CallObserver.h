// A hook that sees every call into the MIDI device layer, for the virtual
// driver's call log. The product installs none.
#pragma once

#include "platform/mmsystem/mmsystem.h"

#include <atomic>
#include <cstdint>

namespace mm {

enum class Api : std::uint8_t {
    midiInGetNumDevs,
    midiInGetDevCapsA,
    midiInOpen,
    midiInClose,
    midiInStart,
    midiInStop,
    midiInReset,
    midiInPrepareHeader,
    midiInUnprepareHeader,
    midiInAddBuffer,
    midiOutGetNumDevs,
    midiOutGetDevCapsA,
    midiOutOpen,
    midiOutClose,
    midiOutShortMsg,
    midiOutReset,
    midiOutPrepareHeader,
    midiOutLongMsg,
    midiOutUnprepareHeader,
};

const char* apiName(Api api) noexcept;

struct CallRecord {
    Api api;
    std::uintptr_t handle;  // the handle passed or, for an open, written
    std::uintptr_t arg;     // device id, packed message or header address
    MMRESULT result;
    bool fromInputCallback;  // made on a thread that is inside an input callback
};

class CallObserver {
  public:
    virtual void onCall(const CallRecord& call) noexcept = 0;

  protected:
    ~CallObserver() = default;
};

// Installs the observer (null removes it). It must outlive every call made
// while it is installed.
void setCallObserver(CallObserver* observer) noexcept;

namespace detail {

// The observer installed now; null in the product.
extern std::atomic<CallObserver*> gCallObserver;
// True while this thread runs an input callback. Constant-initialised, so
// reading it costs no call.
extern constinit thread_local bool tInInputCallback;

// Inline: on the forwarding path, with no observer, a call costs one load.
inline void notifyCall(Api api, std::uintptr_t handle, std::uintptr_t arg,
                       MMRESULT result) noexcept {
    if (CallObserver* o = gCallObserver.load(std::memory_order_acquire))
        o->onCall(CallRecord{api, handle, arg, result, tInInputCallback});
}

// True while this thread runs an input callback.
inline bool inInputCallback() noexcept {
    return tInInputCallback;
}

// Marks this thread as running an input callback for the guard's lifetime.
class InputCallbackScope {
  public:
    InputCallbackScope() noexcept : outer_(tInInputCallback) { tInInputCallback = true; }
    ~InputCallbackScope() { tInInputCallback = outer_; }
    InputCallbackScope(const InputCallbackScope&) = delete;
    InputCallbackScope& operator=(const InputCallbackScope&) = delete;

  private:
    bool outer_;
};

}  // namespace detail

}  // namespace mm
