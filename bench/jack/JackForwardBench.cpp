// Forwarding through our JACK client against a direct connection of the same
// two ports: the latency the driver adds, its jitter, and the most messages
// per cycle forwarded with nothing lost.
//
//   jack_forward_bench [messages]     (default 10000)
#include "JackServer.h"
#include "TestClient.h"

#include "tests/support/ForwardingHost.h"
#include "tests/support/ProgressWait.h"

#include "platform/mmsystem/NullDriver.h"
#include "platform/mmsystem/jack/JackDriver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace {

constexpr int kFullCycles = 50;

struct Schedule {
    std::vector<std::vector<TimedEvent>> batches;
    std::size_t messages = 0;
};

// `messages` Note Ons on channel 1 in batches of 1 to 8, at random frames.
Schedule randomSchedule(std::size_t messages, std::uint32_t frames, unsigned seed) {
    std::mt19937 rng(seed);
    Schedule s;
    while (s.messages < messages) {
        std::vector<std::uint32_t> at(1 + rng() % 8);
        for (std::uint32_t& f : at) f = static_cast<std::uint32_t>(rng() % frames);
        std::sort(at.begin(), at.end());
        std::vector<TimedEvent> batch;
        for (std::uint32_t f : at) {
            batch.push_back({f, {0x90, static_cast<std::uint8_t>(s.messages % 128), 0x40}});
            ++s.messages;
        }
        s.batches.push_back(std::move(batch));
    }
    return s;
}

// Plays the schedule; the latency of each message in frames, in order, and
// how many did not arrive.
// `expected` arrivals are waited for (0: the whole schedule).
std::vector<long> run(TestClient& player, TestClient& recorder, const Schedule& s,
                      std::size_t& lost, std::size_t expected = 0) {
    if (expected == 0) expected = s.messages;
    const std::size_t before = recorder.arrivalCount();
    const std::size_t sentBefore = player.sentCycles().size();
    for (const auto& b : s.batches) player.queue(b);
    // Forwarding happens within a cycle: once the last batch has gone and the
    // recorder has run further cycles, whatever arrives has arrived.
    player.waitSent(sentBefore + s.batches.size());
    recorder.waitCycles(3);
    const std::vector<std::uint32_t> cycles = player.sentCycles();
    const std::vector<Arrival> got = recorder.arrivals();
    std::vector<long> latency;
    std::size_t k = before;
    for (std::size_t b = 0; b < s.batches.size(); ++b) {
        for (const TimedEvent& e : s.batches[b]) {
            if (k >= got.size()) break;
            const std::uint32_t sent = cycles[sentBefore + b] + e.frame;
            latency.push_back(static_cast<long>(got[k].time() - sent));
            ++k;
        }
    }
    lost = before + expected - std::min(got.size(), before + expected);
    return latency;
}

void report(const char* what, const std::vector<long>& frames, std::size_t lost, double rate) {
    if (frames.empty()) {
        std::printf("%-22s nothing arrived\n", what);
        return;
    }
    const auto [mn, mx] = std::minmax_element(frames.begin(), frames.end());
    double mean = 0;
    for (long f : frames) mean += static_cast<double>(f);
    mean /= static_cast<double>(frames.size());
    double var = 0;
    for (long f : frames) var += (static_cast<double>(f) - mean) * (static_cast<double>(f) - mean);
    const double sd = std::sqrt(var / static_cast<double>(frames.size()));
    const double us = 1e6 / rate;
    std::printf(
        "%-22s n=%zu lost=%zu latency frames min=%ld mean=%.3f max=%ld sd=%.3f | us min=%.1f "
        "mean=%.1f max=%.1f sd=%.1f\n",
        what, frames.size(), lost, *mn, mean, *mx, sd, static_cast<double>(*mn) * us, mean * us,
        static_cast<double>(*mx) * us, sd * us);
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t messages = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
    JackServer server;
    if (!server.running()) {
        std::fprintf(stderr, "%s did not start\n", JackServer::program());
        return 1;
    }
    TestClient player("player", TestClient::Player);
    TestClient recorder("recorder", TestClient::Recorder);
    auto driver = mm::JackDriver::connect();
    if (!player.ok() || !recorder.ok() || !driver) {
        std::fprintf(stderr, "clients did not open\n");
        return 1;
    }
    mm::installDriver(driver);
    const std::uint32_t frames = player.bufferSize();
    const double rate = jack_get_sample_rate(player.client());
    std::printf("server: dummy backend, %u frames per cycle at %.0f Hz (%.1f us)\n", frames, rate,
                frames * 1e6 / rate);
    const Schedule s = randomSchedule(messages, frames, 11);

    // Direct: the player's port straight to the recorder's.
    jack_connect(player.client(), player.portName().c_str(), recorder.portName().c_str());
    player.waitConnected(recorder.portName());
    std::size_t lostDirect = 0;
    const std::vector<long> direct = run(player, recorder, s, lostDirect);
    // A cycle packed fuller than any buffer holds: what arrives is the capacity.
    Schedule full;
    for (int c = 0; c < kFullCycles; ++c) {
        std::vector<TimedEvent> batch;
        for (std::uint32_t i = 0; i < 4096; ++i)
            batch.push_back({i * frames / 4096, {0x90, 0x3C, 0x40}});
        full.batches.push_back(std::move(batch));
        full.messages += 4096;
    }
    const std::size_t fullBefore = recorder.arrivalCount();
    std::size_t ignored = 0;
    run(player, recorder, full, ignored, 0);
    const std::size_t capacity = (recorder.arrivalCount() - fullBefore) / kFullCycles;
    jack_disconnect(player.client(), player.portName().c_str(), recorder.portName().c_str());

    // Through our client and the forwarding handler.
    TForwardingHost fwd;
    fwd.Start(0);
    player.waitConnected(driver->clientName() + ":in");
    recorder.waitConnected(driver->clientName() + ":out");
    std::size_t lostForwarded = 0;
    const std::vector<long> forwarded = run(player, recorder, s, lostForwarded);

    report("direct connection", direct, lostDirect, rate);
    report("through Kestivar", forwarded, lostForwarded, rate);
    std::vector<long> added;
    for (std::size_t i = 0; i < std::min(direct.size(), forwarded.size()); ++i)
        added.push_back(forwarded[i] - direct[i]);
    report("added by Kestivar", added, 0, rate);

    // Capacity: cycles packed with as many messages as the player's buffer
    // takes, forwarded as they came; the server delivers the same directly.
    std::printf("capacity: %zu messages per cycle fit a JACK MIDI buffer (direct connection)\n",
                capacity);
    const std::uint64_t droppedBefore = driver->droppedEvents();
    const std::size_t inBefore = recorder.arrivalCount();
    std::size_t lostFull = 0;
    run(player, recorder, full, lostFull, capacity * kFullCycles);
    const std::size_t arrived = recorder.arrivalCount() - inBefore;
    std::printf(
        "capacity: through Kestivar %zu of %zu arrived over %d full cycles, %llu dropped by "
        "the driver\n",
        arrived, capacity * kFullCycles, kFullCycles,
        static_cast<unsigned long long>(driver->droppedEvents() - droppedBefore));

    // An xrun drops a cycle for every client: figures of a run with any are
    // not those of the driver alone.
    std::printf("server: %s during the run\n", recorder.xruns.describe().c_str());
    fwd.Stop();
    mm::installDriver(std::make_shared<mm::NullDriver>());
    return 0;
}
