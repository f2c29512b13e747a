// Each test gets a private JACK server, a player and a recorder client, and
// our JACK driver as the active driver. The player's output is our only input
// device and the recorder's input our only output device.
#pragma once

#include "JackServer.h"
#include "TestClient.h"

#include "tests/support/ForwardingHost.h"
#include "tests/support/ProgressWait.h"

#include "platform/mmsystem/NullDriver.h"
#include "platform/mmsystem/jack/JackDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class JackTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server = std::make_unique<JackServer>();
        ASSERT_TRUE(server->running()) << JackServer::program() << " did not start";
        player = std::make_unique<TestClient>("player", TestClient::Player);
        recorder = std::make_unique<TestClient>("recorder", TestClient::Recorder);
        ASSERT_TRUE(player->ok() && recorder->ok());
        driver = mm::JackDriver::connect();
        ASSERT_TRUE(driver) << "our client did not open";
        mm::installDriver(driver);
    }
    void TearDown() override {
        mm::installDriver(std::make_shared<mm::NullDriver>());
        driver.reset();
        player.reset();
        recorder.reset();
        server.reset();
    }

    // Opens the host on the first input and output device, the player's and
    // the recorder's ports, and waits until the server carries both
    // connections.
    void Start(TRecordingHost& host, int channel) {
        host.MidiIn->SetPort(0);
        host.MidiOut->SetPort(0);
        host.Start(channel);
        ASSERT_EQ(host.MidiIn->OpenResult(), MMSYSERR_NOERROR);
        ASSERT_EQ(host.MidiOut->OpenResult(), MMSYSERR_NOERROR);
        ASSERT_TRUE(player->waitConnected(driver->clientName() + ":in"));
        ASSERT_TRUE(recorder->waitConnected(driver->clientName() + ":out"));
    }
    // Until the recorder has `n` arrivals; gives up when none came for long.
    bool WaitArrivals(std::size_t n) {
        return testwait::Until([&] { return recorder->arrivalCount() >= n; },
                               [&] { return recorder->arrivalCount(); });
    }
    // A point after which nothing more comes of what was sent so far: the
    // recorder has run further cycles (forwarding happens within a cycle,
    // sends from other threads leave at the next one).
    void Drain() { ASSERT_TRUE(recorder->waitCycles(3)) << "the server stopped running cycles"; }

    // Plays one batch from `from` until the cycle it went out in is not lost
    // to an xrun: after the cycle has passed, `arrived` tells whether anything
    // of it came through; nothing did and an xrun explains the cycle, it is
    // played again. Gives the cycle, or 0 when every try was lost to xruns
    // (the caller skips: nothing could be judged).
    std::uint32_t PlayJudged(TestClient& from, const std::vector<TimedEvent>& batch,
                             const std::function<bool()>& arrived) {
        for (int attempt = 0; attempt < kTries; ++attempt) {
            const std::uint32_t cycle = from.play(batch);
            EXPECT_NE(cycle, 0u) << "the batch did not go out";
            if (cycle == 0) return 0;
            Drain();
            if (arrived() || !Explained(cycle)) return cycle;
            std::printf("cycle %u lost to the server's xruns (%s); played again\n", cycle,
                        recorder->xruns.describe().c_str());
        }
        return 0;
    }
    // Runs `attempt` until it is complete; an incomplete one is run again only
    // when the server dropped a cycle of the recorder's while it ran. False
    // when it was incomplete without; sets `judged` false when every try
    // lost a cycle.
    bool RetriedOnXruns(const std::function<bool()>& attempt, bool& judged) {
        judged = true;
        for (int i = 0; i < kTries; ++i) {
            const std::size_t before = recorder->missedCycles().size();
            if (attempt()) return true;
            if (recorder->missedCycles().size() == before || recorder->xruns.count() == 0)
                return false;
            std::printf("attempt lost messages while the server had xruns (%s); run again\n",
                        recorder->xruns.describe().c_str());
        }
        judged = false;
        return false;
    }
    static constexpr int kTries = 5;

    // Batches the player sent that the recorder should see, each in the cycle
    // it was sent in. Checks every sent cycle: its arrivals are exactly the
    // batch's (`want(b)`); a batch with no arrival at all is excused only when
    // an xrun explains its cycle. Arrivals in any other cycle fail.
    using Want = std::function<std::vector<Arrival>(std::size_t batch)>;
    void ExpectEveryBatch(const std::vector<std::uint32_t>& sentCycles, const Want& want) {
        std::map<std::uint32_t, std::vector<Arrival>> byCycle;
        for (const Arrival& a : recorder->arrivals()) byCycle[a.cycleStart].push_back(a);
        std::size_t excused = 0;
        for (std::size_t b = 0; b < sentCycles.size(); ++b) {
            const std::vector<Arrival> expected = want(b);
            const auto got = byCycle.find(sentCycles[b]);
            if (got == byCycle.end() && !expected.empty() && Explained(sentCycles[b])) {
                ++excused;
                continue;
            }
            const std::vector<Arrival> none;
            const std::vector<Arrival>& have = got == byCycle.end() ? none : got->second;
            EXPECT_EQ(Texts(have), Texts(expected)) << "batch " << b << ", cycle " << sentCycles[b]
                                                    << "; " << recorder->xruns.describe();
            if (got != byCycle.end()) byCycle.erase(got);
        }
        for (const auto& [cycle, rest] : byCycle)
            ADD_FAILURE() << rest.size() << " arrivals in cycle " << cycle
                          << ", in which nothing was sent";
        EXPECT_LT(excused, sentCycles.size()) << "every batch lost to xruns: nothing was checked";
        std::printf("%zu of %zu batches lost to dropped cycles; server: %s\n", excused,
                    sentCycles.size(), recorder->xruns.describe().c_str());
    }
    // Whether an xrun explains a loss of the cycle that started at `frame`:
    // the server dropped it, so the recorder never ran it.
    bool Explained(std::uint32_t frame) { return recorder->dropped(frame); }
    // "frame:bytes" of each arrival, for messages that show what differs.
    static std::vector<std::string> Texts(const std::vector<Arrival>& v) {
        std::vector<std::string> t;
        for (const Arrival& a : v) {
            std::string s = std::to_string(a.frame) + ":";
            for (std::uint8_t b : a.bytes) {
                char hex[4];
                std::snprintf(hex, sizeof hex, "%02X", b);
                s += hex;
            }
            t.push_back(s);
        }
        return t;
    }

    std::unique_ptr<JackServer> server;
    std::unique_ptr<TestClient> player;
    std::unique_ptr<TestClient> recorder;
    std::shared_ptr<mm::JackDriver> driver;
};

// The window's stand-in: forwards and keeps what it was handed.
using Host = TRecordingHost;
