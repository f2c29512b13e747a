// The process thread's code: one cycle serves the outputs, then hands every
// input's events to the layer in frame order. Nothing here allocates, locks
// (but for giving blocks back at a shutdown) or waits.
#include "JackProcess.h"

#include "JackCycleOrder.h"
#include "JackEvent.h"
#include "JackPorts.h"

#include <jack/midiport.h>

namespace mm {

using namespace jack;

namespace {

// The input event being handed to the layer on the process thread. A short
// message sent while it is set goes into the same cycle at its frame.
struct HandOff {
    const void* process;
    std::uint32_t cycle;
    std::uint32_t frame;
};
thread_local const HandOff* tHandOff = nullptr;
thread_local bool tInCycle = false;

}  // namespace

bool jack::inCycle() noexcept {
    return tInCycle;
}

int JackDriver::Process::callback(std::uint32_t nframes, void* arg) {
    uncancelled([&]() noexcept {  // a cycle is never cut off half-way
        jackCycleBegins();
        static_cast<Process*>(arg)->cycle(nframes);
        jackCycleEnds();
    });
    return 0;
}

void JackDriver::Process::serverShutDown() noexcept {
    gone_.store(true, std::memory_order_seq_cst);
    // Blocks still waiting are never sent: give them back so their senders
    // and closers go on.
    for (OutputState& out : outputs_) {
        if (!out.inUse.load(std::memory_order_acquire)) continue;
        std::lock_guard lock(out.giveBack);
        for (LongSlot& l : out.longs) l.complete(kQueued);
    }
}

void JackDriver::Process::cycle(std::uint32_t nframes) noexcept {
    cycles_.beginTurn();
    tInCycle = true;
    ++cycleNo_;
    cyclesRun_.store(cycleNo_, std::memory_order_relaxed);
    const std::uint64_t session = session_.load(std::memory_order_relaxed);
    for (OutputState& out : outputs_)
        if (out.active.load(std::memory_order_seq_cst) && out.session == session)
            beginOutput(out, nframes);
    handInputs(nframes, session);
    tInCycle = false;
    cycles_.endTurn();
}

// Clears the port's buffer and writes at frame 0 what other threads queued
// since the last cycle, in the order they sent it.
void JackDriver::Process::beginOutput(OutputState& out, std::uint32_t nframes) noexcept {
    void* buf = jack_port_get_buffer(out.port, nframes);
    jack_midi_clear_buffer(buf);
    out.buffer = buf;
    out.bufferCycle = cycleNo_;
    bool wrote = false;
    for (;;) {
        const QueuedShort* s = out.shorts.front();
        LongSlot* l = out.oldestLong();
        if (!s && !l) break;
        if (s && (!l || s->seq < l->seq.load(std::memory_order_relaxed))) {
            if (jack_midi_event_write(buf, 0, s->bytes, s->size) == 0)
                wrote = true;
            else
                countDrop();
            out.shorts.pop();
            continue;
        }
        int expected = kQueued;
        if (!l->state.compare_exchange_strong(expected, kSending, std::memory_order_acq_rel))
            continue;  // given back meanwhile
        if (l->size <= jack_midi_max_event_size(buf)) {
            jack_midi_event_write(buf, 0, l->data, l->size);
            wrote = true;
        } else if (wrote) {
            l->state.store(kQueued, std::memory_order_release);  // the next cycle has room
            break;
        } else {
            countDrop();  // larger than an empty buffer holds
        }
        l->complete(kSending);
    }
}

void JackDriver::Process::sendShort(OutputState& out, const std::uint8_t* data,
                                    std::size_t size) noexcept {
    const HandOff* h = tHandOff;
    if (h && h->process == this && out.bufferCycle == h->cycle) {
        if (jack_midi_event_write(out.buffer, h->frame, data, size) != 0) countDrop();
        return;
    }
    QueuedShort q{};
    q.seq = out.seq.fetch_add(1, std::memory_order_relaxed);
    for (std::size_t i = 0; i < size && i < 3; ++i) q.bytes[i] = data[i];
    q.size = static_cast<std::uint8_t>(size < 3 ? size : 3);
    if (!out.shorts.push(q)) countDrop();
}

// Hands the events of every open input to its sink, merged in frame order.
void JackDriver::Process::handInputs(std::uint32_t nframes, std::uint64_t session) noexcept {
    struct Cursor {
        InputSink* sink;
        void* buf;
        std::uint32_t count;
        std::uint32_t next;
        jack_midi_event_t event;
    };
    Cursor cursors[kMaxPorts];
    std::size_t n = 0;
    for (std::atomic<InputSlot*>& slot : inputs_) {
        InputSlot* in = slot.load(std::memory_order_seq_cst);
        if (!in || in->session != session) continue;
        Cursor& c = cursors[n];
        c.sink = in->sink;
        c.buf = jack_port_get_buffer(in->port, nframes);
        c.count = jack_midi_get_event_count(c.buf);
        c.next = 0;
        if (c.count > 0 && jack_midi_event_get(&c.event, c.buf, 0) == 0) ++n;
    }
    HandOff handOff{this, cycleNo_, 0};
    tHandOff = &handOff;
    while (n > 0) {
        std::size_t first = 0;
        for (std::size_t k = 1; k < n; ++k)
            if (cursors[k].event.time < cursors[first].event.time) first = k;
        Cursor& c = cursors[first];
        handOff.frame = c.event.time;
        const JackEventSlice slice = sliceJackEvent(c.event.buffer, c.event.size);
        if (slice.length > 0) c.sink->midiBytes(c.event.buffer, slice.length);
        if (slice.endBlock) c.sink->midiBytes(&kBlockBreak, 1);
        if (++c.next < c.count && jack_midi_event_get(&c.event, c.buf, c.next) == 0) continue;
        cursors[first] = cursors[--n];
    }
    tHandOff = nullptr;
}

// On the port's side, but real-time: called from any thread, the process
// thread's hand-off included.
void JackDriver::Output::sendShort(const std::uint8_t* data, std::size_t size) noexcept {
    core_.process.sendShort(state_, data, size);
}

}  // namespace mm
