// Ports and clients that come and go on a private server while the ports are
// listed or open: the server's notices make the ports list again, an index
// keeps naming the port it was listed for, a renamed port stays the same
// device, and a client that exits and comes back is reconnected.
#include "JackFixture.h"

#include "platform/mmsystem/DeviceList.h"
#include "tests/support/ProcessCounts.h"

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>

namespace {

using Clock = std::chrono::steady_clock;

// Runs the calls the ports queued for the user-interface thread until `done`.
template <class Pred>
bool Settles(Pred done, int seconds = 10) {
    return testwait::Until(
        [&] {
            RunQueuedCalls();
            return done();
        },
        {}, std::chrono::seconds(seconds));
}

double MsSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

std::vector<std::string> Names(const TMidiIn& in) {
    std::vector<std::string> v;
    for (int i = 0; i < in.NumDevs(); ++i) v.push_back(in.FDevCaps[i].szPname);
    return v;
}

// A client with one port that looks like hardware: physical and terminal.
struct HardwareClient {
    HardwareClient() {
        client = jack_client_open("hw", JackNoStartServer, nullptr);
        if (!client) return;
        jack_activate(client);
        port = jack_port_register(client, "capture", JACK_DEFAULT_MIDI_TYPE,
                                  JackPortIsOutput | JackPortIsPhysical | JackPortIsTerminal, 0);
    }
    ~HardwareClient() {
        if (client) jack_client_close(client);
    }
    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
};

// A client that counts the registrations of ports whose names begin with
// `prefix`, as the server announces them.
struct RegistrationCounter {
    explicit RegistrationCounter(std::string ofName) : prefix(std::move(ofName)) {
        client = jack_client_open("counter", JackNoStartServer, nullptr);
        if (!client) return;
        jack_set_port_registration_callback(
            client,
            [](jack_port_id_t id, int registered, void* arg) {
                auto* self = static_cast<RegistrationCounter*>(arg);
                const jack_port_t* p = jack_port_by_id(self->client, id);
                const char* name = p ? jack_port_name(p) : nullptr;
                if (registered && name && std::string_view(name).starts_with(self->prefix))
                    self->count.fetch_add(1);
            },
            this);
        if (jack_activate(client) != 0) {
            jack_client_close(client);
            client = nullptr;
        }
    }
    ~RegistrationCounter() {
        if (client) jack_client_close(client);
    }
    std::string prefix;
    jack_client_t* client = nullptr;
    std::atomic<int> count{0};
};

}  // namespace

// A device that comes back is opened once, and the connection made stands.
// PipeWire shows a connection on our port a moment after jack_connect
// returns; a listing in that moment must not take it for broken (our port's
// own notice brings one at once: the output was closed and opened again, up
// to a hundred times in a row).
TEST_F(JackTest, AnOutputThatComesBackIsOpenedOnceAndItsConnectionStands) {
    RegistrationCounter ours(driver->clientName() + ":");
    ASSERT_TRUE(ours.client);
    Host host;
    ASSERT_NO_FATAL_FAILURE(Start(host, 0));
    recorder.reset();
    ASSERT_TRUE(Settles([&] { return !host.MidiOut->Opened(); }));
    const int before = ours.count.load();
    recorder = std::make_unique<TestClient>("recorder", TestClient::Recorder);
    ASSERT_TRUE(recorder->ok());
    ASSERT_TRUE(Settles([&] { return host.MidiOut->Opened(); }));
    ASSERT_TRUE(recorder->waitConnected(driver->clientName() + ":out"));
    // The notices of the next twenty cycles handled as they come.
    for (int k = 0; k < 20; ++k) {
        RunQueuedCalls();
        ASSERT_TRUE(recorder->waitCycles(1));
    }
    RunQueuedCalls();
    EXPECT_EQ(ours.count.load() - before, 1) << "our output port was registered again";
    const std::size_t arrived = recorder->arrivalCount();
    const std::uint32_t cycle = PlayJudged(*player, {{0, {0x90, 64, 1}}},
                                           [&] { return recorder->arrivalCount() > arrived; });
    if (cycle == 0) GTEST_SKIP() << "every try lost to the server's xruns";
    EXPECT_GT(recorder->arrivalCount(), arrived)
        << "lost without an xrun of the server: " << recorder->xruns.describe();
    host.Stop();
}

TEST_F(JackTest, AHardwarePortRegisteredAfterStartUpIsListedFirstButOpensNothingShownElsewhere) {
    Host host;
    ASSERT_EQ(host.MidiIn->Identity(0), "player:out");
    HardwareClient hw;
    ASSERT_TRUE(hw.port);
    // Start before the list is refilled: index 0 still names the player.
    host.Start(0);
    EXPECT_TRUE(host.MidiIn->Opened());
    EXPECT_EQ(jack_port_connected(hw.port), 0) << "the new hardware port was opened";
    ASSERT_TRUE(Settles([&] { return host.MidiIn->NumDevs() == 2; }));
    EXPECT_EQ(host.MidiIn->Identity(0), "hw:capture");  // hardware first
    EXPECT_EQ(host.MidiIn->Port(), 1);
    EXPECT_EQ(host.MidiIn->Wanted(), "player:out");
    player->play({{0, {0x90, 60, 1}}});
    ASSERT_TRUE(testwait::Until([&] { return recorder->arrivalCount() == 1; }));
    host.Stop();
}

TEST_F(JackTest, ARenamedPortStaysTheSameOpenDevice) {
    Host host;
    host.Start(0);
    jack_port_t* out = jack_port_by_name(player->client(), player->portName().c_str());
    ASSERT_TRUE(out);
    ASSERT_EQ(jack_port_rename(player->client(), out, "renamed"), 0);
    if (JackServer::onPipeWire()) {
        // PipeWire 0.3.65 announces no port renames, and the other clients
        // keep the old name even when they list again (a client's
        // registration below makes us): the device stays listed, open and
        // forwarding under the name it had.
        TestClient nudge("nudge", TestClient::Recorder);
        ASSERT_TRUE(nudge.ok());
        ASSERT_TRUE(Settles([&] { return host.MidiOut->NumDevs() == 2; }));
        EXPECT_EQ(host.MidiIn->Identity(0), "player:out");
        EXPECT_EQ(host.MidiIn->Wanted(), "player:out");
        EXPECT_TRUE(host.MidiIn->Opened());
        player->play({{0, {0x90, 61, 1}}});
        ASSERT_TRUE(testwait::Until([&] { return recorder->arrivalCount() == 1; }));
        host.Stop();
        return;
    }
    ASSERT_TRUE(Settles([&] { return host.MidiIn->Identity(0) == "player:renamed"; }));
    EXPECT_EQ(Names(*host.MidiIn), std::vector<std::string>{"player:renamed"});
    EXPECT_EQ(host.MidiIn->Wanted(), "player:renamed");
    EXPECT_TRUE(host.MidiIn->Opened());
    player->play({{0, {0x90, 61, 1}}});
    ASSERT_TRUE(testwait::Until([&] { return recorder->arrivalCount() == 1; }));
    host.Stop();
}

TEST_F(JackTest, AClientThatExitsWhileRunningIsClosedAndReconnectedWhenItComesBack) {
    Host host;
    ASSERT_NO_FATAL_FAILURE(Start(host, 0));  // until the server carries both connections
    player->play({{0, {0x90, 60, 1}}});
    ASSERT_TRUE(testwait::Until([&] { return recorder->arrivalCount() == 1; }));

    player.reset();  // the program quits: its client and port go
    ASSERT_TRUE(Settles([&] { return !host.MidiIn->Opened(); }));
    EXPECT_EQ(host.MidiIn->NumDevs(), 0);
    EXPECT_TRUE(host.MidiIn->Using());

    // Ports unregistered and registered again under one name, too fast for
    // two listings: the broken connection is still found and made again.
    player = std::make_unique<TestClient>("player", TestClient::Player);
    ASSERT_TRUE(player->ok());
    const auto back = Clock::now();
    bool forwarded = false;
    double listed = -1;
    while (!forwarded && MsSince(back) < 10000) {
        RunQueuedCalls();
        if (listed < 0 && host.MidiIn->NumDevs() == 1) listed = MsSince(back);
        if (host.MidiIn->Opened()) player->play({{0, {0x90, 62, 1}}});
        forwarded = recorder->arrivalCount() >= 2;
        if (!forwarded) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(forwarded);
    std::printf("[ measured ] port registration -> list shows it: %.1f ms\n", listed);
    std::printf("[ measured ] device return -> first forwarded message: %.1f ms\n", MsSince(back));
    const std::vector<Arrival> got = recorder->arrivals();
    EXPECT_EQ(got.back().bytes, (std::vector<std::uint8_t>{0x90, 62, 1}));

    player->removePort();
    ASSERT_TRUE(Settles([&] { return !host.MidiIn->Opened(); }));
    host.Stop();
    EXPECT_EQ(host.MidiIn->CloseResult(), MMSYSERR_INVALHANDLE) << "closed twice";
}

// A program that registers its port and only then activates: an open tried
// between the two steps fails on jackd2 (it lists the port from its
// registration on but connects no port of an inactive client); PipeWire
// connects it and completes the link once the client is active. Either way,
// once the client is active the route is open and forwards, with no other
// change.
TEST_F(JackTest, AClientThatActivatesAfterARefusedOpenIsReconnected) {
    Host host;
    ASSERT_NO_FATAL_FAILURE(Start(host, 0));
    player.reset();
    ASSERT_TRUE(Settles([&] { return !host.MidiIn->Opened() && host.MidiIn->NumDevs() == 0; }));

    player = std::make_unique<TestClient>("player", TestClient::Player, 1, false);
    ASSERT_TRUE(player->ok());
    // Another client's coming makes us list again, whatever the server
    // announced of the inactive one.
    TestClient nudge("nudge", TestClient::Recorder);
    ASSERT_TRUE(nudge.ok());
    if (JackServer::onPipeWire()) {
        ASSERT_TRUE(Settles([&] { return host.MidiIn->Opened(); }))
            << "the inactive client's port was not connected";
    } else {
        ASSERT_TRUE(Settles([&] {
            return host.MidiIn->NumDevs() == 1 && host.MidiIn->OpenResult() != MMSYSERR_NOERROR;
        })) << "the open of the inactive client's port was not tried";
        std::printf("open before the activation answered %u\n", host.MidiIn->OpenResult());
        EXPECT_FALSE(host.MidiIn->Opened());
    }

    const auto activated = Clock::now();
    ASSERT_TRUE(player->activate());
    ASSERT_TRUE(Settles([&] { return host.MidiIn->Opened(); })) << "the route did not come back";
    std::printf("[ measured ] activation -> route open: %.1f ms\n", MsSince(activated));
    ASSERT_TRUE(player->waitConnected(driver->clientName() + ":in"));
    const std::size_t before = recorder->arrivalCount();
    const std::uint32_t cycle = PlayJudged(*player, {{0, {0x90, 63, 1}}},
                                           [&] { return recorder->arrivalCount() > before; });
    if (cycle == 0) GTEST_SKIP() << "every try lost to the server's xruns";
    ASSERT_GT(recorder->arrivalCount(), before)
        << "lost without an xrun of the server: " << recorder->xruns.describe();
    EXPECT_EQ(recorder->arrivals().back().bytes, (std::vector<std::uint8_t>{0x90, 63, 1}));
    host.Stop();
}

TEST_F(JackTest, AServerThatGoesAwayEmptiesTheListsAndClosesTheOpenPorts) {
    Host host;
    host.Start(0);
    ASSERT_TRUE(host.MidiIn->Opened() && host.MidiOut->Opened());
    server->stop(SIGKILL);
    ASSERT_TRUE(Settles([&] {
        return host.MidiIn->NumDevs() == 0 && host.MidiOut->NumDevs() == 0 &&
               !host.MidiIn->Opened() && !host.MidiOut->Opened();
    }));
    EXPECT_TRUE(host.MidiIn->Using());
    host.Stop();
}

namespace {

// The server killed and started again under the same name while a route
// runs, with the player and the recorder coming back as their programs would.
class JackRestartTest : public JackTest {
  protected:
    // Until the host's ports are closed and the lists empty, the driver
    // saying that its server has gone.
    void KillServer(Host& host) {
        server->stop(SIGKILL);
        ASSERT_TRUE(Settles([&] {
            return !host.MidiIn->Opened() && !host.MidiOut->Opened() &&
                   host.MidiIn->NumDevs() == 0 && host.MidiOut->NumDevs() == 0;
        })) << "the ports stayed open after the server went";
        EXPECT_EQ(mm::midiServiceState(), mm::ServiceState::gone);
        EXPECT_TRUE(host.MidiIn->Using());
        // libjack files some of a client's state per process under the number
        // its server gave it: no client of the next server may open here
        // before ours of this one are closed.
        ASSERT_TRUE(testwait::Until([&] { return !driver->closingLostClients(); }))
            << "the clients of the server that went stayed open";
        player.reset();
        recorder.reset();
    }
    // Starts the server and the clients again; until the route is open again.
    void RestartServer(Host& host) {
        ASSERT_TRUE(server->restart()) << JackServer::program() << " did not start again";
        player = std::make_unique<TestClient>("player", TestClient::Player);
        recorder = std::make_unique<TestClient>("recorder", TestClient::Recorder);
        ASSERT_TRUE(player->ok() && recorder->ok());
        // No progress to measure while the driver waits for its next look.
        ASSERT_TRUE(Settles([&] { return host.MidiIn->Opened() && host.MidiOut->Opened(); }))
            << "the route did not reconnect";
        // A loaded server may leave a call unanswered for the limit meanwhile
        // (or run no cycle for as long): the driver then rightly reads stuck
        // for a while.
        EXPECT_TRUE(Settles([] { return mm::midiServiceState() == mm::ServiceState::ready; }));
        ASSERT_TRUE(player->waitConnected(driver->clientName() + ":in"));
        ASSERT_TRUE(recorder->waitConnected(driver->clientName() + ":out"));
    }
    // One note through the route (channel 4), played again only when an xrun of the
    // server explains its loss; xruns seen are added to `xruns`.
    void ExpectForwarded(std::uint8_t note, std::size_t& xruns) {
        const std::size_t before = recorder->arrivalCount();
        const std::uint32_t cycle = PlayJudged(*player, {{0, {0x90, note, 1}}},
                                               [&] { return recorder->arrivalCount() > before; });
        xruns += recorder->xruns.count();
        if (cycle == 0) {
            std::printf("note %u: every try lost to the server's xruns\n", note);
            return;
        }
        ASSERT_GT(recorder->arrivalCount(), before)
            << "lost without an xrun of the server: " << recorder->xruns.describe();
        EXPECT_EQ(recorder->arrivals().back().bytes, (std::vector<std::uint8_t>{0x93, note, 1}));
    }
};

TEST_F(JackRestartTest, AServerStartedAgainBringsTheListsBackAndTheRouteForwardsAgain) {
    Host host;
    // Until the server carries both connections: a note played in the cycle
    // a connection is made may meet the recorder before us in that cycle.
    Start(host, 3);
    std::size_t xruns = 0;
    ASSERT_NO_FATAL_FAILURE(ExpectForwarded(60, xruns));
    ASSERT_NO_FATAL_FAILURE(KillServer(host));
    const auto back = Clock::now();
    ASSERT_NO_FATAL_FAILURE(RestartServer(host));
    std::printf("[ measured ] server answering again -> route open: %.1f ms\n", MsSince(back));
    EXPECT_EQ(host.MidiIn->Wanted(), "player:out");
    EXPECT_EQ(host.MidiOut->Wanted(), "recorder:in");
    ASSERT_NO_FATAL_FAILURE(ExpectForwarded(61, xruns));
    std::printf("server xruns told to the recorder: %zu\n", xruns);
    host.Stop();
    EXPECT_EQ(host.MidiIn->CloseResult(), MMSYSERR_NOERROR);
    EXPECT_EQ(host.MidiOut->CloseResult(), MMSYSERR_NOERROR);
}

TEST_F(JackRestartTest, TwentyRestartsInARowLeaveThreadsAndDescriptorsFlat) {
    Host host;
    host.MidiIn->SetPort(0);
    host.MidiOut->SetPort(0);
    host.Start(3);
    std::size_t xruns = 0;
    int threads = 0;
    int descriptors = 0;
    const int rounds = 20;
    for (int round = 1; round <= rounds; ++round) {
        SCOPED_TRACE("restart " + std::to_string(round));
        ASSERT_NO_FATAL_FAILURE(KillServer(host));
        ASSERT_NO_FATAL_FAILURE(RestartServer(host));
        ASSERT_NO_FATAL_FAILURE(ExpectForwarded(static_cast<std::uint8_t>(round), xruns));
        if (round == 1) {
            threads = ThreadCount();
            descriptors = DescriptorCount();
            continue;
        }
        // Threads of the clients that went may take a moment to end.
        EXPECT_TRUE(testwait::Until([&] { return ThreadCount() <= threads; }))
            << ThreadCount() << " threads, " << threads << " after the first";
        EXPECT_TRUE(testwait::Until([&] { return DescriptorCount() <= descriptors; }))
            << DescriptorCount() << " descriptors, " << descriptors << " after the first";
    }
    std::printf("server xruns told to the recorder over %d restarts: %zu\n", rounds, xruns);
    host.Stop();
}

}  // namespace
