// The midiIn calls over the active driver. One InEntry per open input: it is
// the driver's sink, parses the bytes, fills the queued SysEx buffers and
// raises the notices on the driver's thread.
// How an open and a close are made safe: docs/port-lifecycle.md.
#include "ActiveCalls.h"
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
#include <chrono>
#include <mutex>

namespace mm {
namespace {

using Clock = std::chrono::steady_clock;

// One per open input: the driver's sink and the parser's handler. Buffers from midiInAddBuffer are
// pushed onto the lock-free stack incoming_. They move into the head_/tail_ fill list only on the
// side that owns it: the driver thread while started, or the owner after quiesce().
class InEntry final : public InputSink {
  public:
    // callback_ is null for CALLBACK_NULL, and notify() then does nothing.
    InEntry(MIDIINPROC callback, DWORD_PTR instance) : callback_(callback), instance_(instance) {}

    // Declared before port, so the port is destroyed first while the driver is still held.
    std::shared_ptr<Driver> driver;
    std::unique_ptr<InputPort> port;
    HMIDIIN handle = nullptr;
    std::mutex apiMutex;  // serialises the calls made from the owner's threads

    // --- driver thread ---
    void midiBytes(const std::uint8_t* data, std::size_t size) noexcept override {
        // The Delivery scope makes quiesce() wait for this call, and bytes that arrive while
        // stopped are discarded.
        Delivery d(*this);
        if (d.active) parser_.feed(data, size, *this);
    }
    void wholeMessage(DWORD packed) noexcept override {
        Delivery d(*this);
        if (d.active) parser_.whole(packed, *this);
    }
    void sysexError() noexcept override {
        Delivery d(*this);
        if (!d.active) return;
        // Resetting the parser keeps the next bytes from being read as the rest of the broken
        // block. A queued buffer is then given back with MIM_LONGERROR even if nothing was
        // recorded in it.
        parser_.reset();
        if (MIDIHDR* h = current()) giveBack(h, MIM_LONGERROR);
    }

    // Parser handler.
    void shortMessage(DWORD packed) noexcept { notify(MIM_DATA, packed, elapsedMs()); }
    // Example: with dwBufferLength 4, a 6-byte block fills the first buffer, which goes back after
    // its 4th byte. The last 2 bytes land in the next buffer, which sysexEnd returns.
    void sysexByte(std::uint8_t b) noexcept {
        MIDIHDR* h = current();
        if (!h) return;  // no buffer queued: the byte is dropped
        h->lpData[h->dwBytesRecorded++] = static_cast<char>(b);
        if (h->dwBytesRecorded >= h->dwBufferLength) giveBack(h, MIM_LONGDATA);
    }
    void sysexEnd() noexcept {
        // No adopt() here: bytes are only written into head_, so an empty list means nothing was
        // recorded. An empty head buffer stays queued for the next block.
        if (head_ && head_->dwBytesRecorded > 0) giveBack(head_, MIM_LONGDATA);
    }

    // --- owner's threads ---
    void start() {
        // A second start keeps the running time base and parser state.
        if (started_.load()) return;
        parser_.reset();
        startTime_ = Clock::now();
        // startTime_ and the parser reset are written before this seq_cst store. The driver thread
        // reads started_ with seq_cst before using either, so once it sees true it also sees both.
        started_.store(true, std::memory_order_seq_cst);
    }
    // After this the driver thread is outside the sink and stays out until the
    // next start, so the buffer list may be touched here.
    void quiesce() {
        // Clearing started_ before waiting means every call that counts in afterwards reads false.
        // Once waitIdle returns, nothing is inside the sink.
        started_.store(false, std::memory_order_seq_cst);
        delivering_.waitIdle();
        parser_.reset();
    }
    // Only the partly filled head goes back; empty buffers stay queued for the next start.
    void returnPartial() {
        adopt();
        if (head_ && head_->dwBytesRecorded > 0) giveBack(head_, MIM_LONGDATA);
    }
    // Every buffer goes back with MIM_LONGDATA, including empty ones (dwBytesRecorded 0).
    void returnAll() {
        adopt();
        while (head_) giveBack(head_, MIM_LONGDATA);
    }
    // Runs on the owner's thread, possibly while the driver thread is in adopt(). The count rises
    // before the push, so hasQueued() is never zero while a buffer sits on the stack.
    void enqueue(MIDIHDR* h) noexcept {
        h->dwBytesRecorded = 0;
        h->lpNext = nullptr;
        setFlags(h, MHDR_INQUEUE, MHDR_DONE);
        queued_.fetch_add(1);
        MIDIHDR* top = incoming_.load(std::memory_order_relaxed);
        do {
            h->lpNext = top;
        } while (!incoming_.compare_exchange_weak(top, h, std::memory_order_release,
                                                  std::memory_order_relaxed));
    }
    bool hasQueued() const noexcept { return queued_.load() != 0; }
    // Called from the driver thread for data and from the owner's threads for MIM_OPEN, MIM_CLOSE
    // and buffers given back by stop or reset.
    void notify(UINT msg, DWORD_PTR p1, DWORD_PTR p2) noexcept {
        if (!callback_) return;
        // refusedInCallback checks detail::inInputCallback() to turn away midiIn calls made while
        // this scope is open.
        detail::InputCallbackScope scope;
        callback_(handle, msg, instance_, p1, p2);
    }

  private:
    // Counts the driver thread in while it is inside the sink.
    struct Delivery {
        // inside is declared before active, so the count-in happens before started_ is read.
        // Reading first could let quiesce() see an idle count between the read and the count-in,
        // and the call would then run after quiesce returned.
        explicit Delivery(InEntry& e) noexcept
            : inside(e.delivering_), active(e.started_.load(std::memory_order_seq_cst)) {}
        ActiveCalls::Scope inside;
        bool active;
    };

    // Milliseconds since the last start, truncated: a message 1500.9 ms after midiInStart carries
    // 1500.
    DWORD_PTR elapsedMs() const noexcept {
        return static_cast<DWORD_PTR>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - startTime_)
                .count());
    }
    // Moves buffers added since the last look to the end of the fill list.
    void adopt() noexcept {
        // The exchange takes the whole stack at once, so a racing push lands either in this batch
        // or in the next.
        MIDIHDR* stack = incoming_.exchange(nullptr, std::memory_order_acquire);
        MIDIHDR* fifo = nullptr;
        // Buffers added A, B, C sit as C→B→A. Reversed to A→B→C, they are filled in the order they
        // were added.
        while (stack) {  // the stack is newest first: reverse it
            MIDIHDR* next = stack->lpNext;
            stack->lpNext = fifo;
            fifo = stack;
            stack = next;
        }
        if (!fifo) return;
        if (tail_)
            tail_->lpNext = fifo;
        else
            head_ = fifo;
        tail_ = fifo;
        while (tail_->lpNext) tail_ = tail_->lpNext;
    }
    // Adopts only when the list is empty, which avoids an atomic exchange for every byte.
    MIDIHDR* current() noexcept {
        if (!head_) adopt();
        return head_;
    }
    // Every caller passes head_. Flags and count are updated before the callback runs, so the
    // callback sees the buffer done.
    void giveBack(MIDIHDR* h, UINT msg) noexcept {
        head_ = h->lpNext;
        if (!head_) tail_ = nullptr;
        h->lpNext = nullptr;
        setFlags(h, MHDR_DONE, MHDR_INQUEUE);
        queued_.fetch_sub(1);
        notify(msg, reinterpret_cast<DWORD_PTR>(h), elapsedMs());
    }

    const MIDIINPROC callback_;
    const DWORD_PTR instance_;
    std::atomic<bool> started_{false};
    ActiveCalls delivering_;
    // Buffers on the stack or in the fill list, counted from enqueue until giveBack.
    std::atomic<int> queued_{0};
    // Newest first, linked through lpNext.
    std::atomic<MIDIHDR*> incoming_{nullptr};
    MIDIHDR* head_ = nullptr;  // the list being filled; driver thread, or quiesced owner
    MIDIHDR* tail_ = nullptr;
    MidiParser parser_;
    Clock::time_point startTime_{};
};

DeviceHandles<InEntry>& table() {
    static NeverDestroyed<DeviceHandles<InEntry>> t;
    return t.get();
}

// midiIn calls are refused from inside an input callback, where they could
// deadlock on a real device.
bool refusedInCallback(Api api, HMIDIIN h, std::uintptr_t arg) noexcept {
    // The refusal is recorded here; the caller returns MMSYSERR_ERROR itself.
    if (!detail::inInputCallback()) return false;
    record(api, h, arg, MMSYSERR_ERROR);
    return true;
}

}  // namespace
}  // namespace mm

using namespace mm;

UINT midiInGetNumDevs() {
    return countDevices(Api::midiInGetNumDevs, detail::Direction::input);
}

MMRESULT midiInGetDevCapsA(UINT_PTR uDeviceID, MIDIINCAPSA* pmic, UINT cbmic) {
    return record(Api::midiInGetDevCapsA, nullptr, uDeviceID,
                  fillCaps(detail::Direction::input, uDeviceID, pmic, cbmic));
}

MMRESULT midiInOpen(HMIDIIN* phmi, UINT uDeviceID, DWORD_PTR dwCallback, DWORD_PTR dwInstance,
                    DWORD fdwOpen) {
    // Checked before *phmi is touched, so a refused call leaves it as it was.
    if (refusedInCallback(Api::midiInOpen, nullptr, uDeviceID)) return MMSYSERR_ERROR;
    if (!phmi) return record(Api::midiInOpen, nullptr, uDeviceID, MMSYSERR_INVALPARAM);
    *phmi = nullptr;
    // Only no callback or a function callback is accepted; other callback kinds get
    // MMSYSERR_INVALFLAG.
    if (fdwOpen != CALLBACK_NULL && fdwOpen != CALLBACK_FUNCTION)
        return record(Api::midiInOpen, nullptr, uDeviceID, MMSYSERR_INVALFLAG);
    // One driver reference serves both the listing and the open, so both reach the same driver
    // even if another is installed meanwhile.
    auto driver = activeDriver();
    // The device listed at the index (no mapper on the input side).
    const auto listed = listedNow(*driver, driver, detail::Direction::input, uDeviceID);
    if (!listed)
        return record(Api::midiInOpen, nullptr, uDeviceID, notListed(driver, true, uDeviceID));

    auto callback = fdwOpen == CALLBACK_FUNCTION ? reinterpret_cast<MIDIINPROC>(dwCallback)
                                                 : MIDIINPROC{nullptr};
    // The entry exists before the open because it is the sink the driver feeds from the open
    // onwards. If the open fails, it is destroyed on return.
    auto entry = std::make_unique<InEntry>(callback, dwInstance);
    InEntry* e = entry.get();
    OpenResult<InputPort> opened = driver->openListedInput(listed->entry, listed->index, *e);
    if (!opened.port)
        return record(Api::midiInOpen, nullptr, uDeviceID,
                      openFailed(true, uDeviceID, &listed->entry, opened.error, opened.reason));
    e->port = std::move(opened.port);
    e->driver = std::move(driver);
    const std::uint64_t id = table().insert(std::move(entry));
    if (id == 0) {
        // The port is closed before the entry, its sink, is destroyed.
        e->port->close();
        return record(Api::midiInOpen, nullptr, uDeviceID, MMSYSERR_NOMEM);
    }
    // Set before MIM_OPEN. The driver thread cannot read handle earlier, since nothing is
    // delivered before midiInStart.
    e->handle = toHandle<HMIDIIN>(id);
    *phmi = e->handle;
    e->notify(MIM_OPEN, 0, 0);
    return record(Api::midiInOpen, e->handle, uDeviceID, MMSYSERR_NOERROR);
}

MMRESULT midiInClose(HMIDIIN hmi) {
    if (refusedInCallback(Api::midiInClose, hmi, 0)) return MMSYSERR_ERROR;
    {
        auto e = table().find(toId(hmi));
        if (!e) return record(Api::midiInClose, hmi, 0, MMSYSERR_INVALHANDLE);
        std::lock_guard lock(e->apiMutex);
        // Any buffer still queued blocks the close, whether or not input was started.
        if (e->hasQueued()) return record(Api::midiInClose, hmi, 0, MIDIERR_STILLPLAYING);
        // The driver thread must be out of the sink before the port closes. If close fails, the
        // entry stays in the table and the handle stays valid.
        e->quiesce();
        if (MMRESULT r = e->port->close()) return record(Api::midiInClose, hmi, 0, r);
        e->notify(MIM_CLOSE, 0, 0);
    }
    // Runs after the block ends, so the entry's mutex is no longer held when the entry is removed.
    auto gone = table().remove(toId(hmi));
    return record(Api::midiInClose, hmi, 0, MMSYSERR_NOERROR);
}

MMRESULT midiInStart(HMIDIIN hmi) {
    if (refusedInCallback(Api::midiInStart, hmi, 0)) return MMSYSERR_ERROR;
    auto e = table().find(toId(hmi));
    if (!e) return record(Api::midiInStart, hmi, 0, MMSYSERR_INVALHANDLE);
    std::lock_guard lock(e->apiMutex);
    e->start();
    return record(Api::midiInStart, hmi, 0, MMSYSERR_NOERROR);
}

MMRESULT midiInStop(HMIDIIN hmi) {
    if (refusedInCallback(Api::midiInStop, hmi, 0)) return MMSYSERR_ERROR;
    auto e = table().find(toId(hmi));
    if (!e) return record(Api::midiInStop, hmi, 0, MMSYSERR_INVALHANDLE);
    std::lock_guard lock(e->apiMutex);
    e->quiesce();
    // Stop keeps the remaining empty buffers queued; reset, below, returns them all.
    e->returnPartial();
    return record(Api::midiInStop, hmi, 0, MMSYSERR_NOERROR);
}

MMRESULT midiInReset(HMIDIIN hmi) {
    if (refusedInCallback(Api::midiInReset, hmi, 0)) return MMSYSERR_ERROR;
    auto e = table().find(toId(hmi));
    if (!e) return record(Api::midiInReset, hmi, 0, MMSYSERR_INVALHANDLE);
    std::lock_guard lock(e->apiMutex);
    e->quiesce();
    e->returnAll();
    return record(Api::midiInReset, hmi, 0, MMSYSERR_NOERROR);
}

MMRESULT midiInPrepareHeader(HMIDIIN hmi, MIDIHDR* pmh, UINT cbmh) {
    const auto arg = reinterpret_cast<std::uintptr_t>(pmh);
    if (refusedInCallback(Api::midiInPrepareHeader, hmi, arg)) return MMSYSERR_ERROR;
    const auto e = table().find(toId(hmi));
    if (!e) return record(Api::midiInPrepareHeader, hmi, arg, MMSYSERR_INVALHANDLE);
    // The entry is looked up only to check the handle; header preparation does not use it.
    return record(Api::midiInPrepareHeader, hmi, arg, prepareHeader(pmh, cbmh));
}

MMRESULT midiInUnprepareHeader(HMIDIIN hmi, MIDIHDR* pmh, UINT cbmh) {
    const auto arg = reinterpret_cast<std::uintptr_t>(pmh);
    if (refusedInCallback(Api::midiInUnprepareHeader, hmi, arg)) return MMSYSERR_ERROR;
    const auto e = table().find(toId(hmi));
    if (!e) return record(Api::midiInUnprepareHeader, hmi, arg, MMSYSERR_INVALHANDLE);
    return record(Api::midiInUnprepareHeader, hmi, arg, unprepareHeader(pmh, cbmh));
}

MMRESULT midiInAddBuffer(HMIDIIN hmi, MIDIHDR* pmh, UINT cbmh) {
    const auto arg = reinterpret_cast<std::uintptr_t>(pmh);
    if (refusedInCallback(Api::midiInAddBuffer, hmi, arg)) return MMSYSERR_ERROR;
    auto e = table().find(toId(hmi));
    if (!e) return record(Api::midiInAddBuffer, hmi, arg, MMSYSERR_INVALHANDLE);
    // Checked before any flag or count changes.
    if (const MMRESULT r = checkQueueable(pmh, cbmh))
        return record(Api::midiInAddBuffer, hmi, arg, r);
    // No apiMutex: enqueue is lock-free and may run alongside the driver thread and the other
    // calls.
    e->enqueue(pmh);
    return record(Api::midiInAddBuffer, hmi, arg, MMSYSERR_NOERROR);
}

bool mm::inputDeviceGone(HMIDIIN hmi) noexcept {
    auto e = table().find(toId(hmi));
    // False for an unknown handle.
    return e && e->port->deviceGone();
}
