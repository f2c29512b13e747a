/*
 * Runs one MIDI input device through the midiIn calls. It forwards short messages and filled SysEx
 * buffers to the events, and a worker thread hands each buffer back to the device. The callback
 * puts a ticket for each returned buffer into a ring, and the worker re-prepares and requeues that
 * buffer. A close sets FClosing first, so the callback and worker drop buffers, and waits for the
 * worker before it stops, resets and closes the device.
 */
#include "MidiIn.h"

namespace {

constexpr UINT kHeaderSize = sizeof(MIDIHDR);

char* allocLocked(std::size_t size) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, size);
    // Locks the moveable block at once and keeps only the pointer; a failed allocation gives null.
    return h ? static_cast<char*>(GlobalLock(h)) : nullptr;
}

void freeLocked(void* p) {
    // GlobalHandle recovers the block from its locked pointer.
    if (p) GlobalFree(GlobalHandle(p));
}

}  // namespace

TMidiIn::TMidiIn(TComponent* AOwner)
    : TDevicePort(AOwner, {&midiInGetNumDevs, &midiInGetDevCapsA, &mm::inputIdentity,
                           &mm::findInput, "Input"}) {
    // Without receive memory the port still carries short messages; it just
    // queues no SysEx buffers.
    FSysExData = allocLocked(std::size_t{SysExBufferCount} * SysExBufferSize);
    FSysExHeaders = reinterpret_cast<MIDIHDR*>(allocLocked(SysExBufferCount * sizeof(MIDIHDR)));
    // Started last, once the buffer memory it touches exists.
    FWorker = std::thread([this] { HandBackLoop(); });
}

TMidiIn::~TMidiIn() {
    if (Using()) UnPrepare();
    // The flag is stored before the release, so the woken worker sees it and returns instead of
    // taking a ticket.
    FWorkerQuit.store(true);
    FHandBackReady.release();
    FWorker.join();
    freeLocked(FSysExData);
    freeLocked(FSysExHeaders);
}

void TMidiIn::SetUseShort(bool value) noexcept {
    FUseShort.store(value, std::memory_order_relaxed);
}
void TMidiIn::SetUseSysEx(bool value) noexcept {
    FUseSysEx.store(value, std::memory_order_relaxed);
}

void TMidiIn::Prepare() {
    if (FDevices.Absent()) {
        // The wanted device is not there: nothing else is opened in its place.
        FHandle = nullptr;
        FOpenResult = MMSYSERR_BADDEVICEID;
    } else {
        FOpenResult = midiInOpen(&FHandle, FDevices.LayerIndex(FPort),
                                 reinterpret_cast<DWORD_PTR>(&MidiInCallback),
                                 reinterpret_cast<DWORD_PTR>(this), CALLBACK_FUNCTION);
    }
    FOpen = FOpenResult == MMSYSERR_NOERROR;
    midiInStart(FHandle);
    PrepSysEx();
}

void TMidiIn::PrepSysEx() {
    FClosing.store(false, std::memory_order_seq_cst);
    if (!FSysExData || !FSysExHeaders) return;
    for (int i = 0; i < SysExBufferCount; ++i) {
        MIDIHDR& h = Header(i);
        h = MIDIHDR{};
        // Buffer i is its own 128-byte slice of the one block; i = 3 starts at byte 384.
        h.lpData = FSysExData + std::ptrdiff_t{i} * SysExBufferSize;
        h.dwBufferLength = SysExBufferSize;
        h.dwFlags = 0;
        midiInPrepareHeader(FHandle, &h, kHeaderSize);
        if (!FBuffersQueued) midiInAddBuffer(FHandle, &h, kHeaderSize);
    }
    // Queued only into an open device: after a refused open the next one
    // queues them.
    FBuffersQueued = FOpen;
}

void TMidiIn::UnPrepare() {
    FClosing.store(true, std::memory_order_seq_cst);
    // With FClosing already set, LongIn and HandBack drop buffers; this wait lets a hand-back in
    // progress finish before the device is stopped.
    FHandBacks.waitIdle();  // the worker is out and the ring is empty
    midiInStop(FHandle);
    // midiInReset returns the queued buffers through the callback, where FClosing makes LongIn
    // drop them.
    midiInReset(FHandle);
    UnPrepSysEx();
    FCloseResult = midiInClose(FHandle);
    // A ticket posted just before the close was made is dropped by the worker.
    FHandBacks.waitIdle();
    FBuffersQueued = false;
    FOpen = false;
}

void TMidiIn::UnPrepSysEx() {
    if (!FSysExHeaders) return;
    for (int i = 0; i < SysExBufferCount; ++i)
        midiInUnprepareHeader(FHandle, &Header(i), kHeaderSize);
}

void CALLBACK MidiInCallback(HMIDIIN, UINT wMsg, DWORD_PTR dwInstance, DWORD_PTR dwParam1,
                             DWORD_PTR dwParam2) {
    auto* self = reinterpret_cast<TMidiIn*>(dwInstance);
    TMessage msg;
    // For MIM_DATA dwParam1 holds the packed short message, for MIM_LONGDATA the buffer's header;
    // dwInstance is the this given to midiInOpen.
    msg.LParam = static_cast<std::intptr_t>(dwParam1);
    msg.WParam = static_cast<std::intptr_t>(dwParam2);
    switch (wMsg) {
        case MIM_DATA:
            self->ShortIn(msg);
            break;
        case MIM_LONGDATA:
            self->LongIn(msg);
            break;
        default:
            break;  // open, close, errors and more-data notices are ignored
    }
}

void TMidiIn::ShortIn(TMessage& Message) {
    if (!FOnShort.Assigned() || !FUseShort.load(std::memory_order_relaxed)) return;
    // Low byte first: 0x00403C90 gives status 0x90, first 0x3C, second 0x40.
    const auto word = static_cast<std::uintptr_t>(Message.LParam);
    FOnShort(this, static_cast<Byte>(word), static_cast<Byte>(word >> 8),
             static_cast<Byte>(word >> 16));
}

void TMidiIn::LongIn(TMessage& Message) {
    if (FClosing.load(std::memory_order_seq_cst)) return;
    auto* header = reinterpret_cast<MIDIHDR*>(Message.LParam);
    if (!FSysExHeaders || header < FSysExHeaders || header >= FSysExHeaders + SysExBufferCount)
        return;  // not one of ours
    if (FOnSysEx.Assigned() && FUseSysEx.load(std::memory_order_relaxed))
        FOnSysEx(this, header->lpData, static_cast<int>(header->dwBytesRecorded));

    // A ticket is the header index plus one, so 0 can mark an empty slot: header 0 gives ticket 1.
    const auto ticket = static_cast<std::uint32_t>(header - FSysExHeaders) + 1;
    std::atomic<std::uint32_t>& slot = FHandBackRing[FHandBackHead % RingSize];
    if (slot.load(std::memory_order_acquire) != 0) return;  // cannot fill; never wait here
    // Counted before the slot is filled, so a waitIdle in UnPrepare cannot pass a ticket not yet
    // handled.
    FHandBacks.enter();
    slot.store(ticket, std::memory_order_release);
    ++FHandBackHead;
    FHandBackReady.release();
}

void TMidiIn::HandBackLoop() {
    for (;;) {
        FHandBackReady.acquire();
        if (FWorkerQuit.load()) return;
        std::atomic<std::uint32_t>& slot = FHandBackRing[FHandBackTail % RingSize];
        // Exchanging with 0 frees the slot for the callback; each acquire matches one release, and
        // leave matches the enter in LongIn.
        const std::uint32_t ticket = slot.exchange(0, std::memory_order_acq_rel);
        ++FHandBackTail;
        if (ticket != 0) HandBack(ticket);
        FHandBacks.leave();
    }
}

void TMidiIn::HandBack(std::uint32_t ticket) {
    // A close that has begun makes the buffer stale: the close takes it back.
    if (FClosing.load(std::memory_order_seq_cst)) return;
    MIDIHDR& h = Header(static_cast<int>(ticket - 1));
    h.dwFlags = 0;
    midiInUnprepareHeader(FHandle, &h, kHeaderSize);
    midiInPrepareHeader(FHandle, &h, kHeaderSize);
    midiInAddBuffer(FHandle, &h, kHeaderSize);
}

namespace MidiIn {
void Register() {
    RegisterComponents("Custom components", {ComponentClassOf<TMidiIn>()});
}
}  // namespace MidiIn
