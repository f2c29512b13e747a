// One Note On from a test client's source port until it reaches the same
// client's sink port: over a direct subscription between the two, through
// the bare alsa-lib forwarder, and through Kestivar (our input, the
// forwarding rule, our output). The difference is what the forwarding adds.
#include "tests/support/DeviceLookup.h"
#include "tests/support/ForwardingHost.h"

#include "SeqBenchPeer.h"
#include "platform/mmsystem/NullDriver.h"
#include "platform/mmsystem/alsa/AlsaDriver.h"

#include <alsa/asoundlib.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// Times each round trip as well: the median and the 99th percentile of one
// repetition's trips are its counters p50_us and p99_us (a stall of the host
// moves the mean per batch, not the median).
void run(benchmark::State& state, Peer& peer) {
    using Clock = std::chrono::steady_clock;
    std::vector<double> trips;
    trips.reserve(1 << 16);
    if (!peer.warmUp()) {
        state.SkipWithError("no event came back");
        return;
    }
    unsigned char velocity = 1;
    for (auto _ : state) {
        const auto begin = Clock::now();
        if (!peer.roundTrip(velocity)) {
            state.SkipWithError("no event came back");
            return;
        }
        trips.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
        velocity = static_cast<unsigned char>(velocity % 127 + 1);
    }
    if (trips.empty()) return;
    std::sort(trips.begin(), trips.end());
    const auto at = [&](double q) {
        return trips[static_cast<std::size_t>(q * static_cast<double>(trips.size() - 1))];
    };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
}

// One test client and one bare forwarder for the whole run: their threads
// wait between the rows, as Kestivar's input thread does.
struct Clients {
    Peer peer;
    BareForwarder bare{peer};
};
Clients* clients = nullptr;

void BM_DirectSubscription(benchmark::State& state) {
    Peer& peer = clients->peer;
    if (snd_seq_connect_to(peer.seq, peer.source, peer.client, peer.sink) < 0) {
        state.SkipWithError("no subscription");
        return;
    }
    run(state, peer);
    snd_seq_disconnect_to(peer.seq, peer.source, peer.client, peer.sink);
}

void BM_ThroughKestivar(benchmark::State& state) {
    TForwardingHost host;
    const int i = IndexOfName(*host.MidiIn, "bench source");
    const int o = IndexOfName(*host.MidiOut, "bench sink");
    if (i < 0 || o < 0) {
        state.SkipWithError("bench ports not listed");
        return;
    }
    host.MidiIn->SetPort(i);
    host.MidiOut->SetPort(o);
    host.Start(9);
    run(state, clients->peer);
    host.Stop();
}

// The least any forwarder costs. What BM_ThroughKestivar adds beyond this is
// the device layer and the components.
void BM_BareAlsaLibForwarder(benchmark::State& state) {
    clients->bare.connect();
    run(state, clients->peer);
    clients->bare.disconnect();
}

BENCHMARK(BM_DirectSubscription)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_BareAlsaLibForwarder)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ThroughKestivar)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    // At normal priority, as the bare forwarder's thread: like for like
    // (bench_alsa_load measures the real-time thread).
    auto driver = mm::AlsaDriver::connect(mm::AlsaDriver::Scheduling::Normal);
    if (!driver) {
        std::fprintf(stderr, "the ALSA sequencer does not open here\n");
        return 77;
    }
    mm::installDriver(driver);
    Clients both;
    if (!both.peer.seq || !both.bare.ok()) {
        std::fprintf(stderr, "the ALSA sequencer does not open here\n");
        return 77;
    }
    both.bare.disconnect();
    clients = &both;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    clients = nullptr;
    mm::installDriver(std::make_shared<mm::NullDriver>());
    return 0;
}
