#include "AlsaInput.h"

#include "AlsaEvents.h"
#include "RealTimeThread.h"

#include <cerrno>
#include <cstdint>

namespace mm {

namespace {

// The announcements that change what the device lists hold. Subscriptions
// come and go too, but list nothing new.
bool changesLists(const snd_seq_event_t& ev, int ownClient) noexcept {
    switch (ev.type) {
        case SND_SEQ_EVENT_CLIENT_START:
        case SND_SEQ_EVENT_CLIENT_EXIT:
        case SND_SEQ_EVENT_CLIENT_CHANGE:
        case SND_SEQ_EVENT_PORT_START:
        case SND_SEQ_EVENT_PORT_EXIT:
        case SND_SEQ_EVENT_PORT_CHANGE:
            // Our own ports are never listed: opening and closing them
            // changes no list.
            return ev.data.addr.client != ownClient;
        default:
            return false;
    }
}

}  // namespace

AlsaDriver::InputThread::InputThread(snd_seq_t* seq, int client, int watchPort,
                                     ChangeNotifier& notifier, bool realTime)
    : seq_(seq), client_(client), watchPort_(watchPort), notifier_(notifier) {
    thread_ = std::thread([this] { run(); });
    // Refused without a word: the thread then runs at normal priority.
    if (realTime) requestRealTime(thread_.native_handle(), kInputThreadPriority);
}

AlsaDriver::InputThread::~InputThread() {
    quit_.store(true, std::memory_order_seq_cst);
    // The thread waits in a read: an event to the watch port ends it. Should
    // our queue be full, the read does not wait anyway.
    snd_seq_event_t ev;
    prepareEvent(ev, watchPort_);
    snd_seq_ev_set_dest(&ev, static_cast<unsigned char>(client_),
                        static_cast<unsigned char>(watchPort_));
    ev.type = SND_SEQ_EVENT_USR0;
    snd_seq_event_output_direct(seq_, &ev);
    thread_.join();
}

void AlsaDriver::InputThread::attach(int port, Input* input) {
    inputs_[port].store(input, std::memory_order_seq_cst);
}

void AlsaDriver::InputThread::detach(int port) {
    inputs_[port].store(nullptr, std::memory_order_seq_cst);
    // A turn that begins from now on finds the slot empty: only the one in
    // progress can still be inside this input's sink.
    turns_.waitTurnOut();
}

std::string AlsaDriver::InputThread::policy() {
    return describeScheduling(thread_.native_handle());
}

void AlsaDriver::InputThread::run() {
    int refused = 0;  // reads in a row that gave -EINVAL
    while (!quit_.load(std::memory_order_acquire)) {
        // Waits in the kernel when our buffer is empty; one read takes
        // everything that has come.
        snd_seq_event_t* ev = nullptr;
        int r = snd_seq_event_input(seq_, &ev);
        if (quit_.load(std::memory_order_acquire)) break;
        turns_.beginTurn();
        for (;;) {
            if (r >= 0) {
                refused = 0;
                if (ev) dispatch(ev);
            } else if (r == -EINVAL) {
                // Once: alsa-lib discarded a broken read. Again: an event too
                // large for our buffer blocks the queue; drop it rather than
                // spin.
                if (++refused > 1) {
                    dropInput();
                    refused = 0;
                }
                break;
            } else if (r != -EINTR && r != -EAGAIN) {
                dropInput();  // the kernel's queue overflowed: events were lost
                break;
            }
            // Only what our buffer holds already: an empty one would wait.
            if (snd_seq_event_input_pending(seq_, 0) <= 0) break;
            ev = nullptr;
            r = snd_seq_event_input(seq_, &ev);
        }
        turns_.endTurn();
    }
}

void AlsaDriver::InputThread::dropInput() noexcept {
    snd_seq_drop_input(seq_);
    // Whatever was lost may have been part of a SysEx block, or an
    // announcement.
    for (std::atomic<Input*>& slot : inputs_)
        if (Input* in = slot.load(std::memory_order_seq_cst)) in->sink().sysexError();
    notifier_.wake();
}

void AlsaDriver::InputThread::dispatch(snd_seq_event_t* ev) noexcept {
    Input* in = inputs_[ev->dest.port].load(std::memory_order_seq_cst);
    if (!in) {
        // Only the system client announces; anyone may write to the port.
        if (ev->dest.port == watchPort_ && ev->source.client == SND_SEQ_CLIENT_SYSTEM &&
            changesLists(*ev, client_))
            notifier_.wake();
        return;
    }
    if (ev->type == SND_SEQ_EVENT_SYSEX) {
        // The bytes lie in our input buffer already; pass them as they are.
        if (snd_seq_ev_is_variable(ev) && ev->data.ext.ptr && ev->data.ext.len > 0)
            in->sink().midiBytes(static_cast<const std::uint8_t*>(ev->data.ext.ptr),
                                 ev->data.ext.len);
        return;
    }
    // Channel messages go on whole, without bytes to parse again; the rest
    // (14-bit and parameter controls, system messages) need the decoder's
    // state.
    if (const DWORD message = eventToMessage(*ev)) {
        in->sink().wholeMessage(message);
        return;
    }
    std::uint8_t bytes[16];
    const long n = snd_midi_event_decode(in->decoder(), bytes, sizeof bytes, ev);
    if (n > 0) in->sink().midiBytes(bytes, static_cast<std::size_t>(n));
    // Other kinds (announcements, sequencer-only events) carry no MIDI bytes.
}

}  // namespace mm
