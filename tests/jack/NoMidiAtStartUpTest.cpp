// Started before the JACK server on a machine without the sequencer: the
// driver keeps looking for a server, the lists fill when one comes, and a
// Start then forwards.
#include "JackFixture.h"

#include "platform/mmsystem/DeviceList.h"
#include "platform/mmsystem/DriverFactory.h"

#include <unistd.h>
#include <chrono>
#include <csignal>

namespace {

// Runs the calls the ports queued for the user-interface thread until `done`.
template <class Pred>
bool Settles(Pred done) {
    return testwait::Until(
        [&] {
            RunQueuedCalls();
            return done();
        },
        {}, std::chrono::seconds(10));
}

// The server's name is taken, then the server stopped: none answers when the
// test's program starts.
class NoMidiAtStartUp : public JackTest {
  protected:
    void SetUp() override {
        if (access("/dev/snd/seq", F_OK) == 0) GTEST_SKIP() << "this machine has a sequencer";
        server = std::make_unique<JackServer>();
        ASSERT_TRUE(server->running()) << "jackd did not start";
        server->stop(SIGKILL);
    }
};

}  // namespace

TEST_F(NoMidiAtStartUp, TheListsFillWhenAJackServerComesAndStartForwards) {
    auto chosen = mm::makeLastingDriver();
    ASSERT_TRUE(chosen);
    ASSERT_STREQ(chosen->name(), "jack") << "the driver without devices was taken for good";
    EXPECT_EQ(chosen->serviceState(), mm::ServiceState::absent);
    driver = std::dynamic_pointer_cast<mm::JackDriver>(chosen);
    ASSERT_TRUE(driver);
    mm::installDriver(driver);

    Host host;
    EXPECT_EQ(host.MidiIn->NumDevs(), 0);
    EXPECT_EQ(host.MidiOut->NumDevs(), 0);
    host.Start(3);
    EXPECT_FALSE(host.MidiIn->Opened());
    EXPECT_FALSE(host.MidiOut->Opened());
    host.Stop();

    ASSERT_TRUE(server->restart()) << "jackd did not start";
    player = std::make_unique<TestClient>("player", TestClient::Player);
    recorder = std::make_unique<TestClient>("recorder", TestClient::Recorder);
    ASSERT_TRUE(player->ok() && recorder->ok());
    // The driver looks about once a second: no progress to measure meanwhile.
    ASSERT_TRUE(Settles([&] {
        return host.MidiIn->NumDevs() == 1 && host.MidiOut->NumDevs() == 1;
    })) << "the lists stayed empty";
    EXPECT_EQ(host.MidiIn->Identity(0), "player:out");
    EXPECT_EQ(host.MidiOut->Identity(0), "recorder:in");
    EXPECT_TRUE(Settles([] { return mm::midiServiceState() == mm::ServiceState::ready; }));

    Start(host, 3);
    const std::uint32_t cycle =
        PlayJudged(*player, {{0, {0x90, 60, 1}}}, [&] { return recorder->arrivalCount() > 0; });
    if (cycle == 0) GTEST_SKIP() << "every try lost to the server's xruns";
    ASSERT_GT(recorder->arrivalCount(), 0u)
        << "lost without an xrun of the server: " << recorder->xruns.describe();
    EXPECT_EQ(recorder->arrivals().back().bytes, (std::vector<std::uint8_t>{0x93, 60, 1}));
    host.Stop();
}
