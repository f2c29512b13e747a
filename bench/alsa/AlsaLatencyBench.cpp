// One Note On from a test client's source port until it reaches the same
// client's sink port: once over a direct subscription between the two, once
// through Kestivar (our input, the forwarding rule, our output). The
// difference is what the forwarding adds.
#include "tests/support/ForwardingHost.h"

#include "platform/mmsystem/AlsaDriver.h"
#include "platform/mmsystem/NullDriver.h"

#include <alsa/asoundlib.h>
#include <benchmark/benchmark.h>
#include <poll.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>

namespace {

// The test client: a source and a sink port, used from the benchmark thread.
class Peer {
  public:
    Peer() {
        if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) {
            seq = nullptr;
            return;
        }
        snd_seq_set_client_name(seq, "kestivar-bench");
        client = snd_seq_client_id(seq);
        const unsigned type = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION;
        source = snd_seq_create_simple_port(
            seq, "bench source", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ, type);
        sink = snd_seq_create_simple_port(
            seq, "bench sink", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE, type);
        nfds = snd_seq_poll_descriptors(seq, fds, 4, POLLIN);
    }
    ~Peer() {
        if (seq) snd_seq_close(seq);
    }
    // Sends a Note On and waits until an event reaches the sink.
    bool roundTrip(unsigned char velocity) {
        snd_seq_event_t ev;
        snd_seq_ev_clear(&ev);
        snd_seq_ev_set_source(&ev, static_cast<unsigned char>(source));
        snd_seq_ev_set_subs(&ev);
        snd_seq_ev_set_direct(&ev);
        snd_seq_ev_set_noteon(&ev, 0, 60, velocity);
        if (snd_seq_event_output_direct(seq, &ev) < 0) return false;
        for (;;) {
            snd_seq_event_t* in = nullptr;
            if (snd_seq_event_input(seq, &in) >= 0 && in) {
                if (in->type == SND_SEQ_EVENT_NOTEON) return true;
                continue;
            }
            if (poll(fds, static_cast<nfds_t>(nfds), 5000) <= 0) return false;
        }
    }

    snd_seq_t* seq = nullptr;
    int client = -1, source = -1, sink = -1;
    pollfd fds[4];
    int nfds = 0;
};

template <class Port>
int indexOf(const Port& port, const char* name) {
    for (int i = 0; i < port.NumDevs(); ++i)
        if (std::string(name) == port.FDevCaps[i].szPname) return i;
    return -1;
}

void run(benchmark::State& state, Peer& peer) {
    unsigned char velocity = 1;
    for (auto _ : state) {
        if (!peer.roundTrip(velocity)) {
            state.SkipWithError("no event came back");
            return;
        }
        velocity = static_cast<unsigned char>(velocity % 127 + 1);
    }
}

void BM_DirectSubscription(benchmark::State& state) {
    Peer peer;
    if (!peer.seq || snd_seq_connect_to(peer.seq, peer.source, peer.client, peer.sink) < 0) {
        state.SkipWithError("no sequencer");
        return;
    }
    run(state, peer);
}

void BM_ThroughKestivar(benchmark::State& state) {
    Peer peer;
    if (!peer.seq) {
        state.SkipWithError("no sequencer");
        return;
    }
    TForwardingHost host;
    const int i = indexOf(*host.MidiIn, "bench source");
    const int o = indexOf(*host.MidiOut, "bench sink");
    if (i < 0 || o < 0) {
        state.SkipWithError("bench ports not listed");
        return;
    }
    host.MidiIn->SetPort(i);
    host.MidiOut->SetPort(o);
    host.Start(9);
    run(state, peer);
    host.Stop();
}

// The least any forwarder costs: a second client whose thread waits on the
// sequencer, rewrites the channel and sends the event straight on. What
// BM_ThroughKestivar adds beyond this is the device layer and the components.
void BM_BareAlsaLibForwarder(benchmark::State& state) {
    Peer peer;
    snd_seq_t* fwd = nullptr;
    if (!peer.seq || snd_seq_open(&fwd, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0) {
        state.SkipWithError("no sequencer");
        return;
    }
    snd_seq_set_client_name(fwd, "bare forwarder");
    const int port =
        snd_seq_create_simple_port(fwd, "io",
                                   SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ |
                                       SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                   SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    snd_seq_connect_from(fwd, port, peer.client, peer.source);
    snd_seq_connect_to(fwd, port, peer.client, peer.sink);
    std::thread thread([fwd, port] {
        for (;;) {
            snd_seq_event_t* ev = nullptr;
            if (snd_seq_event_input(fwd, &ev) < 0 || !ev) continue;  // blocking read
            if (ev->type == SND_SEQ_EVENT_USR0) return;
            if (ev->type != SND_SEQ_EVENT_NOTEON) continue;
            ev->data.note.channel = 9;
            snd_seq_ev_set_source(ev, static_cast<unsigned char>(port));
            snd_seq_ev_set_subs(ev);
            snd_seq_ev_set_direct(ev);
            snd_seq_event_output_direct(fwd, ev);
        }
    });
    run(state, peer);
    snd_seq_event_t quit;  // from the peer's source: the forwarder's loop ends
    snd_seq_ev_clear(&quit);
    quit.type = SND_SEQ_EVENT_USR0;
    snd_seq_ev_set_source(&quit, static_cast<unsigned char>(peer.source));
    snd_seq_ev_set_subs(&quit);
    snd_seq_ev_set_direct(&quit);
    snd_seq_event_output_direct(peer.seq, &quit);
    thread.join();
    snd_seq_close(fwd);
}

BENCHMARK(BM_DirectSubscription)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_BareAlsaLibForwarder)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ThroughKestivar)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    auto driver = mm::AlsaDriver::connect();
    if (!driver) {
        std::fprintf(stderr, "the ALSA sequencer does not open here\n");
        return 77;
    }
    mm::installDriver(driver);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    mm::installDriver(std::make_shared<mm::NullDriver>());
    return 0;
}
