// A client of libjack standing in for the other programs on the server: a
// player with one MIDI output port, a recorder with one MIDI input port, or
// a forwarder that sends what reaches its input on from its output in the
// same cycle, on channel 6 (a bare stand-in for a route through us).
// Frame times are the cycle's first frame (jack_last_frame_time) plus the
// event's frame, so two clients' times compare directly.
#pragma once

#include "XrunLog.h"

#include <jack/jack.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

struct TimedEvent {
    std::uint32_t frame;  // within the cycle
    std::vector<std::uint8_t> bytes;
    std::size_t port = 0;  // a player's port: "out", "out2", ...
};

struct Arrival {
    std::uint32_t cycleStart;
    std::uint32_t frame;
    std::vector<std::uint8_t> bytes;
    std::uint32_t time() const noexcept { return cycleStart + frame; }
};

class TestClient {
  public:
    enum Kind { Player, Recorder, Forwarder };
    // `active` false: the ports are registered and the client is activated
    // only by activate(), as programs that register before activating.
    TestClient(const std::string& name, Kind kind, std::size_t ports = 1, bool active = true);
    ~TestClient();
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    bool ok() const noexcept { return !ports_.empty() && ports_[0] != nullptr; }
    jack_client_t* client() const noexcept { return client_; }
    std::string portName() const;
    std::string outPortName() const;  // a forwarder's output
    std::uint32_t bufferSize() const;
    bool activate();
    // Makes the port go away, as when its program quits.
    void removePort();

    // Player: each batch goes out in one cycle of its own, in queue order.
    // play() waits until it has gone and gives the cycle's first frame.
    void queue(std::vector<TimedEvent> batch);
    bool waitSent(std::size_t batches);  // until that many batches have gone out
    std::vector<std::uint32_t> sentCycles();
    std::uint32_t play(std::vector<TimedEvent> batch);

    // Recorder: everything received so far.
    std::vector<Arrival> arrivals();
    std::size_t arrivalCount();

    // The cycles this client has run so far; waits until `more` cycles
    // have run after this call, a point after which nothing sent before the
    // call is still on its way through a chain that runs in one cycle.
    std::uint64_t cycles();
    bool waitCycles(std::uint64_t more);
    // Waits until port `port` of this client is connected to `other` (a full
    // port name; empty: to any port). The server applies a new connection at
    // a cycle's start and shows it from then on, so every later cycle
    // carries it.
    bool waitConnected(const std::string& other = {}, std::size_t port = 0);
    // The first frames of the cycles this client did not run, between its
    // first cycle and its last.
    std::vector<std::uint32_t> missedCycles();
    // Whether the server dropped the cycle that started at `frame` for this
    // client: it did not run it, and the server reported xruns (jackd2
    // does; PipeWire tells none).
    bool dropped(std::uint32_t frame);

    // The server's xruns as this client was told of them.
    XrunLog xruns;

  private:
    static int processCallback(jack_nframes_t nframes, void* arg);
    void process(jack_nframes_t nframes);

    jack_client_t* client_ = nullptr;
    std::vector<jack_port_t*> ports_;
    Kind kind_;
    std::mutex mutex_;
    std::deque<std::vector<TimedEvent>> pending_;
    std::vector<std::uint32_t> sent_;
    std::vector<Arrival> arrivals_;
    std::uint64_t cycles_ = 0;
    jack_nframes_t lastCycle_ = 0;
    std::vector<std::uint32_t> missed_;
};
