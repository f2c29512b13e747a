// The road of one message through JACK: in through our input port, through
// the forwarding handler, out through our output port in the same cycle.
#include "JackFixture.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <random>

using ::testing::ElementsAre;

namespace {

TEST_F(JackTest, ForwardedKindsLeaveRechannelledInTheCycleTheyArrivedAtTheSameFrame) {
    Host host;
    Start(host, 9);  // the channel list's "10"
    const std::uint32_t cycle = PlayJudged(*player,
                                           {{5, {0x93, 0x3C, 0x64}},   // the worked example
                                            {9, {0xE3, 0x00, 0x40}},   // Pitch Bend: dropped
                                            {12, {0xA3, 0x3C, 0x10}},  // Poly Pressure: dropped
                                            {14, {0xF8}},              // clock: dropped
                                            {20, {0x83, 0x3C, 0x00}},
                                            {25, {0x93, 0x3D, 0x00}},  // Note On, velocity 0
                                            {30, {0xB3, 0x07, 0x64}},
                                            {40, {0xC3, 0x05}},
                                            {50, {0xD3, 0x40}},
                                            {63, {0xFE}}},  // active sensing: dropped
                                           [&] { return recorder->arrivalCount() > 0; });
    if (cycle == 0) GTEST_SKIP() << "every try lost to xruns: " << recorder->xruns.describe();
    const std::vector<Arrival> got = recorder->arrivals();
    ASSERT_EQ(got.size(), 6u);
    // PipeWire's libjack rewrites a Note On with velocity 0 into a Note Off
    // with velocity 64 on its way between clients (jack.fix-midi-events).
    const std::vector<std::uint8_t> silentNoteOn =
        JackServer::onPipeWire() ? std::vector<std::uint8_t>{0x89, 0x3D, 0x40}
                                 : std::vector<std::uint8_t>{0x99, 0x3D, 0x00};
    const std::vector<std::vector<std::uint8_t>> want = {{0x99, 0x3C, 0x64}, {0x89, 0x3C, 0x00},
                                                         silentNoteOn,       {0xB9, 0x07, 0x64},
                                                         {0xC9, 0x05},       {0xD9, 0x40}};
    const std::uint32_t frames[] = {5, 20, 25, 30, 40, 50};
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].bytes, want[i]) << i;
        EXPECT_EQ(got[i].cycleStart, cycle) << i << ": not in the cycle it arrived in";
        EXPECT_EQ(got[i].frame, frames[i]) << i;
    }
    EXPECT_EQ(driver->droppedEvents(), 0u);
    host.Stop();
}

TEST_F(JackTest, ThousandsOfMessagesAtRandomFramesKeepTheirCycleAndFrame) {
    Host host;
    Start(host, 3);
    const std::uint32_t n = jack_get_buffer_size(player->client());
    constexpr int kBatches = 400;
    // Batch b's messages as they should arrive: frames drawn from a seeded
    // generator, numbered in order, any channel in, channel 4 out.
    std::vector<std::vector<Arrival>> expected;
    std::mt19937 rng(7);
    std::size_t total = 0;
    for (int b = 0; b < kBatches; ++b) {
        std::vector<std::uint32_t> frames(1 + rng() % 8);
        for (std::uint32_t& f : frames) f = static_cast<std::uint32_t>(rng() % n);
        std::sort(frames.begin(), frames.end());
        std::vector<TimedEvent> batch;
        std::vector<Arrival> out;
        for (std::uint32_t f : frames) {
            const auto number = static_cast<std::uint8_t>(total++ % 128);
            batch.push_back({f, {static_cast<std::uint8_t>(0x90 | rng() % 16), number, 0x40}});
            out.push_back({0, f, {0x93, number, 0x40}});
        }
        player->queue(std::move(batch));
        expected.push_back(std::move(out));
    }
    ASSERT_TRUE(player->waitSent(kBatches));
    Drain();
    ExpectEveryBatch(player->sentCycles(), [&](std::size_t b) { return expected[b]; });
    EXPECT_EQ(driver->droppedEvents(), 0u);
    host.Stop();
}

TEST_F(JackTest, A300ByteSysExArrivesAsBuffersOfAtMost128Bytes) {
    Host host;
    Start(host, 0);
    std::vector<std::uint8_t> block = {0xF0, 0x7D};
    while (block.size() < 299) block.push_back(static_cast<std::uint8_t>(block.size() % 128));
    block.push_back(0xF7);
    if (!PlayJudged(*player, {{10, block}}, [&] { return !host.SysExBuffers().empty(); }))
        GTEST_SKIP() << "every try lost to xruns: " << recorder->xruns.describe();
    auto joined = [&] {
        std::string all;
        for (const std::string& b : host.SysExBuffers()) all += b;
        return all;
    };
    ASSERT_TRUE(testwait::Until([&] { return joined().size() >= block.size(); },
                                [&] { return joined().size(); }));
    const std::vector<std::string> buffers = host.SysExBuffers();
    ASSERT_EQ(buffers.size(), 3u);
    for (const std::string& b : buffers) EXPECT_LE(b.size(), 128u);
    EXPECT_EQ(joined(), std::string(block.begin(), block.end()));
    EXPECT_TRUE(recorder->arrivals().empty()) << "SysEx is not forwarded";
    host.Stop();
}

TEST_F(JackTest, SysExOnTheOutputDeliversTheBlockInOrderWithQueuedMessagesAndReturns) {
    Host host;
    Start(host, 0);
    std::vector<char> block = {'\xF0', '\x7D'};
    while (block.size() < 299) block.push_back(static_cast<char>(block.size() % 128));
    block.push_back('\xF7');
    std::vector<Arrival> got;
    bool judged = true;
    const bool whole = RetriedOnXruns(
        [&] {
            const std::size_t before = recorder->arrivalCount();
            // From this thread, not the process thread: all three go through the queue.
            host.MidiOut->Put(0x90, 0x3C, 0x64);
            host.MidiOut->SysEx(block.data(), static_cast<int>(block.size()));  // returns once sent
            host.MidiOut->Put(0x80, 0x3C, 0x00);
            Drain();
            got = recorder->arrivals();
            got.erase(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(before));
            return got.size() >= 3;
        },
        judged);
    if (!judged) GTEST_SKIP() << "every try lost to xruns: " << recorder->xruns.describe();
    EXPECT_TRUE(whole) << "messages lost without an xrun";
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].bytes, (std::vector<std::uint8_t>{0x90, 0x3C, 0x64}));
    EXPECT_EQ(got[1].bytes, std::vector<std::uint8_t>(block.begin(), block.end()));
    EXPECT_EQ(got[2].bytes, (std::vector<std::uint8_t>{0x80, 0x3C, 0x00}));
    for (const Arrival& a : got) EXPECT_EQ(a.frame, 0u) << "queued sends leave at a cycle's start";
    host.Stop();
}

// Full cycles of forwarded messages while another thread sends too: what
// leaves the queue comes first in its cycle, at frame 0, and what does not fit
// is dropped and counted, never written past the buffer.
TEST_F(JackTest, AFullOutputBufferDropsAndCountsAndQueuedSendsComeFirst) {
    Host host;
    Start(host, 1);
    // As many 3-byte events as one buffer takes. A PipeWire link carries
    // fewer a cycle than a port's buffer holds (measured on 0.3.65: 1,000
    // carried, 1,500 lost whole, a direct link too), so there the player
    // sends what the link carries, our output buffer never fills, and the
    // test checks the rest: nothing lost uncounted, queued sends first.
    const std::uint32_t n = jack_get_buffer_size(player->client());
    const std::uint32_t perCycle = JackServer::onPipeWire() ? 1000 : 4096;
    std::vector<TimedEvent> full;
    for (std::uint32_t i = 0; i < perCycle; ++i)
        full.push_back({i * n / perCycle, {0x90, 0x3C, 0x64}});
    constexpr int kCycles = 40;
    std::vector<Arrival> got;
    std::size_t played = 0, puts = 0, dropped = 0;
    bool judged = true;
    const bool balanced = RetriedOnXruns(
        [&] {
            const std::size_t arrivedBefore = recorder->arrivalCount();
            const std::size_t inBefore = host.Shorts().size();
            const std::size_t sentBefore = player->sentCycles().size();
            const std::uint64_t droppedBefore = driver->droppedEvents();
            for (int c = 0; c < kCycles; ++c) player->queue(full);
            std::atomic<bool> stop{false};
            std::atomic<std::size_t> sends{0};
            std::thread other([&] {
                while (!stop.load()) {
                    host.MidiOut->Put(0xB5, 0x10, 0x01);
                    sends.fetch_add(1);
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                }
            });
            const bool sent = player->waitSent(sentBefore + kCycles);
            stop.store(true);
            other.join();
            EXPECT_TRUE(sent);
            Drain();
            got = recorder->arrivals();
            got.erase(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(arrivedBefore));
            // How many the player got into its buffer, seen at our input.
            played = host.Shorts().size() - inBefore;
            puts = sends.load();
            dropped = driver->droppedEvents() - droppedBefore;
            return got.size() + dropped == played + puts;
        },
        judged);
    if (!judged) GTEST_SKIP() << "every try lost to xruns: " << recorder->xruns.describe();
    EXPECT_GT(played, 0u);
    if (!JackServer::onPipeWire()) {
        EXPECT_GT(dropped, 0u) << "the queued sends should not have fitted";
    }
    EXPECT_TRUE(balanced) << got.size() << " left + " << dropped << " dropped, of " << played
                          << " forwarded + " << puts << " sent: every message either left or "
                          << "was counted";
    std::size_t forwardedIn = 0;
    for (const Arrival& a : got) forwardedIn += a.bytes[0] == 0x91;
    // Within a cycle, the queued ones come first and at frame 0.
    for (std::size_t i = 1; i < got.size(); ++i) {
        if (got[i].cycleStart != got[i - 1].cycleStart) continue;
        if (got[i].bytes[0] == 0xB5) {
            EXPECT_EQ(got[i - 1].bytes[0], 0xB5) << "a queued send after a forwarded one";
            EXPECT_EQ(got[i].frame, 0u);
        }
    }
    EXPECT_GT(forwardedIn, 0u);
    host.Stop();
}

// Two inputs open at once, forwarding into one output: their events are
// handed off merged in frame order, so every write lands in order.
void CALLBACK ForwardRaw(HMIDIIN, UINT msg, DWORD_PTR instance, DWORD_PTR packed, DWORD_PTR) {
    if (msg == MIM_DATA)
        midiOutShortMsg(*reinterpret_cast<HMIDIOUT*>(instance), static_cast<DWORD>(packed));
}

TEST_F(JackTest, TwoOpenInputsAreHandedOffInFrameOrder) {
    TestClient duo("duo", TestClient::Player, 2);
    ASSERT_TRUE(duo.ok());
    ASSERT_EQ(midiInGetNumDevs(), 3u);  // player:out, duo:out, duo:out2
    HMIDIOUT out = nullptr;
    ASSERT_EQ(midiOutOpen(&out, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    HMIDIIN in[2] = {};
    for (UINT i = 0; i < 2; ++i) {
        ASSERT_EQ(midiInOpen(&in[i], i + 1, reinterpret_cast<DWORD_PTR>(&ForwardRaw),
                             reinterpret_cast<DWORD_PTR>(&out), CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
        midiInStart(in[i]);
    }
    ASSERT_TRUE(duo.waitConnected({}, 0) && duo.waitConnected({}, 1));
    ASSERT_TRUE(recorder->waitConnected());
    const std::uint32_t cycle = PlayJudged(duo,
                                           {{5, {0x90, 5, 1}, 0},
                                            {20, {0x90, 20, 1}, 0},
                                            {40, {0x90, 40, 1}, 0},
                                            {10, {0x91, 10, 1}, 1},
                                            {30, {0x91, 30, 1}, 1},
                                            {50, {0x91, 50, 1}, 1}},
                                           [&] { return recorder->arrivalCount() > 0; });
    if (cycle == 0) GTEST_SKIP() << "every try lost to xruns: " << recorder->xruns.describe();
    const std::vector<Arrival> got = recorder->arrivals();
    ASSERT_EQ(got.size(), 6u);
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].cycleStart, cycle);
        EXPECT_EQ(got[i].frame, got[i].bytes[1]) << "each at the frame it came in at";
        if (i > 0) {
            EXPECT_LT(got[i - 1].frame, got[i].frame);
        }
    }
    EXPECT_EQ(driver->droppedEvents(), 0u);
    for (HMIDIIN h : in) {
        midiInStop(h);
        EXPECT_EQ(midiInClose(h), MMSYSERR_NOERROR);
    }
    EXPECT_EQ(midiOutClose(out), MMSYSERR_NOERROR);
}

}  // namespace
