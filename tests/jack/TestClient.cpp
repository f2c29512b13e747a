/*
 * Runs a libjack client whose process callback, under one mutex shared with the test thread, does
 * one of three things each cycle: it plays one queued batch of MIDI events, records each event on
 * its first input, or copies its input events to its output with the channel rewritten. The test
 * thread queues batches and reads results through locked accessors, and the process thread fills
 * sent_, arrivals_, cycles_ and missed_. Waits poll these accessors through testwait::Until. Each
 * cycle also compares its first frame with the previous cycle's, so that skipped cycles are
 * logged.
 */
#include "TestClient.h"

#include "JackServer.h"

#include "tests/support/ProgressWait.h"

#include "platform/mmsystem/jack/JackCycleOrder.h"
#include "platform/mmsystem/jack/Uncancelled.h"

#include <jack/midiport.h>

#include <algorithm>

// Each failing step returns early. A failed open leaves no ports, so ok() is false, and a failed
// later registration keeps the ports registered so far. The destructor still closes any opened
// client.
TestClient::TestClient(const std::string& name, Kind kind, std::size_t ports, bool active)
    : kind_(kind) {
    jack_status_t status{};
    client_ = jack_client_open(name.c_str(), JackNoStartServer, &status);
    if (!client_) return;
    // Room for 65536 arrivals, so the first that many are stored without a reallocation in the
    // process thread.
    arrivals_.reserve(1 << 16);
    jack_set_process_callback(client_, &TestClient::processCallback, this);
    // Set up before activation, as XrunLog::attach requires.
    xruns.attach(client_);
    if (kind == Forwarder) ports = 2;  // "in", then "out"
    for (std::size_t i = 0; i < ports; ++i) {
        // A player's ports are all outputs and a recorder's are all inputs. A forwarder's second
        // port is its only output.
        const bool output = kind == Player || (kind == Forwarder && i == 1);
        std::string portName = output ? "out" : "in";
        // A player with 3 ports gets "out", "out2", "out3", while a forwarder keeps plain "in" and
        // "out".
        if (i > 0 && kind != Forwarder) portName += std::to_string(i + 1);
        jack_port_t* p = jack_port_register(client_, portName.c_str(), JACK_DEFAULT_MIDI_TYPE,
                                            output ? JackPortIsOutput : JackPortIsInput, 0);
        if (!p) return;
        ports_.push_back(p);
    }
    // A failed activation empties ports_, so ok() reports it.
    if (active && !activate()) ports_.clear();
}

bool TestClient::activate() {
    return jack_activate(client_) == 0;
}

TestClient::~TestClient() {
    if (client_) jack_client_close(client_);
}

std::string TestClient::portName() const {
    // Empty when the first port is missing.
    return ok() ? jack_port_name(ports_[0]) : "";
}
std::string TestClient::outPortName() const {
    // For a forwarder this is its output; for a player with two ports it is "out2". Empty with
    // fewer than two ports.
    return ports_.size() > 1 ? jack_port_name(ports_[1]) : "";
}
std::uint32_t TestClient::bufferSize() const {
    return jack_get_buffer_size(client_);
}

// Done under the lock, so process() sees ports_ either whole or empty, and it returns at once when
// empty.
void TestClient::removePort() {
    std::lock_guard lock(mutex_);
    for (jack_port_t* p : ports_) jack_port_unregister(client_, p);
    ports_.clear();
}

void TestClient::queue(std::vector<TimedEvent> batch) {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(batch));
}

bool TestClient::waitSent(std::size_t batches) {
    auto sent = [this] {
        std::lock_guard lock(mutex_);
        return sent_.size();
    };
    return testwait::Until([&] { return sent() >= batches; }, sent);
}

std::vector<std::uint32_t> TestClient::sentCycles() {
    std::lock_guard lock(mutex_);
    return sent_;
}

// n counts the batches already sent plus all still queued, this one included, so this batch is the
// n-th to go out. For example, with 3 sent and 1 queued, n is 5, the wait is for 5 sent, and
// sent_[4] is returned. It returns 0 if the wait fails.
std::uint32_t TestClient::play(std::vector<TimedEvent> batch) {
    std::size_t n = 0;
    {
        std::lock_guard lock(mutex_);
        pending_.push_back(std::move(batch));
        n = sent_.size() + pending_.size();
    }
    if (!waitSent(n)) return 0;
    std::lock_guard lock(mutex_);
    return sent_[n - 1];
}

std::vector<Arrival> TestClient::arrivals() {
    std::lock_guard lock(mutex_);
    return arrivals_;
}

std::size_t TestClient::arrivalCount() {
    std::lock_guard lock(mutex_);
    return arrivals_.size();
}

std::uint64_t TestClient::cycles() {
    std::lock_guard lock(mutex_);
    return cycles_;
}

bool TestClient::waitCycles(std::uint64_t more) {
    // The target is fixed once, so the wait counts cycles from this call.
    const std::uint64_t until = cycles() + more;
    return testwait::Until([&] { return cycles() >= until; }, [this] { return cycles(); });
}

bool TestClient::waitConnected(const std::string& other, std::size_t port) {
    return testwait::Until([&] {
        std::lock_guard lock(mutex_);
        // Checked under the lock, since removePort() may empty ports_ while this polls.
        if (port >= ports_.size()) return false;
        return other.empty() ? jack_port_connected(ports_[port]) > 0
                             : jack_port_connected_to(ports_[port], other.c_str()) != 0;
    });
}

std::vector<std::uint32_t> TestClient::missedCycles() {
    std::lock_guard lock(mutex_);
    return missed_;
}

bool TestClient::dropped(std::uint32_t frame) {
    const std::vector<std::uint32_t> missed = missedCycles();
    // PipeWire skips a late client's cycles without telling an xrun.
    const bool told = xruns.count() > 0 || JackServer::onPipeWire();
    // A missing cycle counts as dropped only if the server reported xruns, or if it is a server
    // that reports none.
    return told && std::find(missed.begin(), missed.end(), frame) != missed.end();
}

// libjack ends a closing client's threads with pthread_cancel; a cycle is
// never cut off half-way (a cancellation waits for the callback's end).
int TestClient::processCallback(jack_nframes_t nframes, void* arg) {
    mm::jack::uncancelled([&]() noexcept {
        mm::jackCycleBegins();
        static_cast<TestClient*>(arg)->process(nframes);
        mm::jackCycleEnds();
    });
    return 0;
}

// Test code: it takes the lock in the process thread, which the driver never does.
void TestClient::process(jack_nframes_t nframes) {
    std::lock_guard lock(mutex_);
    // The first frame of the cycle now running.
    const jack_nframes_t cycle = jack_last_frame_time(client_);
    // From the second cycle on, each expected start between the last cycle and this one is logged.
    // The signed difference survives the frame counter wrapping, and the log stops at 4096.
    // Example with nframes 256, last 1000 and now 1768: 1256 and 1512 are logged, and 1768 ends
    // the loop.
    if (cycles_++ > 0)
        for (jack_nframes_t f = lastCycle_ + nframes;
             static_cast<std::int32_t>(cycle - f) > 0 && missed_.size() < 4096; f += nframes)
            missed_.push_back(f);
    lastCycle_ = cycle;
    if (ports_.empty()) return;
    if (kind_ == Player) {
        // Every output is cleared every cycle, so nothing stale goes out when no batch is queued.
        // Only the first 8 ports are served.
        void* bufs[8] = {};
        for (std::size_t i = 0; i < ports_.size() && i < 8; ++i) {
            bufs[i] = jack_port_get_buffer(ports_[i], nframes);
            jack_midi_clear_buffer(bufs[i]);
        }
        if (pending_.empty()) return;
        for (const TimedEvent& e : pending_.front()) {
            // An event naming a port that is missing or beyond the eighth is dropped.
            if (e.port >= ports_.size() || e.port >= 8) continue;
            // A null reservation, for an event that does not fit or is out of frame order, skips
            // that event silently.
            if (jack_midi_data_t* d =
                    jack_midi_event_reserve(bufs[e.port], e.frame, e.bytes.size()))
                std::copy(e.bytes.begin(), e.bytes.end(), d);
        }
        // Exactly one batch per cycle; its cycle start is recorded once it is written.
        pending_.pop_front();
        sent_.push_back(cycle);
        return;
    }
    void* buf = jack_port_get_buffer(ports_[0], nframes);
    const jack_nframes_t count = jack_midi_get_event_count(buf);
    if (kind_ == Forwarder) {
        void* out = jack_port_get_buffer(ports_[1], nframes);
        jack_midi_clear_buffer(out);
        for (jack_nframes_t i = 0; i < count; ++i) {
            jack_midi_event_t ev;
            // Events that cannot be read, or are empty, are not forwarded. The others keep their
            // frame, so they leave in the same cycle and at the same offset.
            if (jack_midi_event_get(&ev, buf, i) != 0 || ev.size == 0) continue;
            jack_midi_data_t* d = jack_midi_event_reserve(out, ev.time, ev.size);
            if (!d) continue;
            std::copy(ev.buffer, ev.buffer + ev.size, d);
            // Only channel messages, 0x80 to 0xEF, are rewritten: the low nibble becomes 5, so
            // 0x90 turns into 0x95. System messages pass unchanged.
            if (d[0] >= 0x80 && d[0] < 0xF0)
                d[0] = static_cast<jack_midi_data_t>((d[0] & 0xF0) | 5);
        }
        return;
    }
    for (jack_nframes_t i = 0; i < count; ++i) {
        jack_midi_event_t ev;
        if (jack_midi_event_get(&ev, buf, i) != 0) continue;
        // Keeps the cycle start and the offset apart; Arrival::time() adds them.
        arrivals_.push_back(Arrival{cycle, ev.time, {ev.buffer, ev.buffer + ev.size}});
    }
}
