// Devices, opening and closing, malformed input and the server going away,
// against a real JACK server.
#include "JackFixture.h"

#include "platform/mmsystem/DriverFactory.h"

#include <jack/metadata.h>

#include <gmock/gmock.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

using ::testing::ElementsAre;

namespace {

std::vector<std::string> inputDevices() {
    std::vector<std::string> v;
    for (UINT i = 0; i < midiInGetNumDevs(); ++i) {
        MIDIINCAPSA caps{};
        if (midiInGetDevCapsA(i, &caps, sizeof caps) == MMSYSERR_NOERROR) v.push_back(caps.szPname);
    }
    return v;
}

std::vector<std::string> outputDevices() {
    std::vector<std::string> v;
    for (UINT i = 0; i < midiOutGetNumDevs(); ++i) {
        MIDIOUTCAPSA caps{};
        if (midiOutGetDevCapsA(i, &caps, sizeof caps) == MMSYSERR_NOERROR)
            v.push_back(caps.szPname);
    }
    return v;
}

TEST_F(JackTest, DevicesAreTheOtherClientsMidiPortsNeverOurOwn) {
    EXPECT_EQ(driver->clientName().rfind("Kestivar", 0), 0u);
    EXPECT_THAT(inputDevices(), ElementsAre("player:out"));
    EXPECT_THAT(outputDevices(), ElementsAre("recorder:in"));

    TestClient second("second-player", TestClient::Player);
    ASSERT_TRUE(second.ok());
    // A new port comes last, so earlier indexes stay; PipeWire tells the
    // other clients of it a moment later.
    EXPECT_TRUE(testwait::Until([&] {
        return inputDevices() == std::vector<std::string>{"player:out", "second-player:out"};
    })) << ::testing::PrintToString(inputDevices());

    // A hardware bridge's capture port is listed before the programs' ports.
    jack_status_t status{};
    jack_client_t* hw = jack_client_open("hw", JackNoStartServer, &status);
    ASSERT_NE(hw, nullptr);
    ASSERT_NE(jack_port_register(hw, "capture", JACK_DEFAULT_MIDI_TYPE,
                                 JackPortIsOutput | JackPortIsPhysical | JackPortIsTerminal, 0),
              nullptr);
    // PipeWire shows the ports of an active client only.
    ASSERT_EQ(jack_activate(hw), 0);
    // PipeWire passes a new port and a closed client to the other clients
    // a moment later; jackd2 before its call returns.
    EXPECT_TRUE(testwait::Until([&] {
        return inputDevices() ==
               std::vector<std::string>{"hw:capture", "player:out", "second-player:out"};
    })) << ::testing::PrintToString(inputDevices());
    jack_client_close(hw);
    EXPECT_TRUE(testwait::Until([&] {
        return inputDevices() == std::vector<std::string>{"player:out", "second-player:out"};
    })) << ::testing::PrintToString(inputDevices());

    Host host;  // registers our input and output ports
    host.Start(0);
    ASSERT_EQ(host.MidiIn->OpenResult(), MMSYSERR_NOERROR);
    ASSERT_EQ(host.MidiOut->OpenResult(), MMSYSERR_NOERROR);
    const std::string ours = driver->clientName();
    EXPECT_TRUE(testwait::Until([&] {
        return jack_port_connected_to(jack_port_by_name(player->client(), "player:out"),
                                      (ours + ":in").c_str()) &&
               jack_port_connected_to(jack_port_by_name(recorder->client(), "recorder:in"),
                                      (ours + ":out").c_str());
    })) << "our ports are not connected to the chosen ones";
    EXPECT_THAT(inputDevices(), ElementsAre("player:out", "second-player:out"));
    EXPECT_THAT(outputDevices(), ElementsAre("recorder:in"));

    host.Stop();
    EXPECT_EQ(host.MidiIn->CloseResult(), MMSYSERR_NOERROR);
    EXPECT_EQ(host.MidiOut->CloseResult(), MMSYSERR_NOERROR);
    EXPECT_EQ(jack_port_by_name(player->client(), (ours + ":in").c_str()), nullptr)
        << "closing unregisters our port";
    EXPECT_EQ(jack_port_by_name(player->client(), (ours + ":out").c_str()), nullptr);
}

TEST_F(JackTest, APrettyNameIsShownCutToTheField) {
    jack_port_t* port = jack_port_by_name(player->client(), "player:out");
    // 33 bytes; the cut falls inside the last "ü".
    const std::string pretty = "Keyboard with a long nice name \xC3\xBC";
    ASSERT_EQ(jack_set_property(player->client(), jack_port_uuid(port), JACK_METADATA_PRETTY_NAME,
                                pretty.c_str(), "text/plain"),
              0);
    // PipeWire hands a property to the other clients a moment later.
    EXPECT_TRUE(testwait::Until([&] {
        return inputDevices() == std::vector<std::string>{"Keyboard with a long nice name"};
    })) << ::testing::PrintToString(inputDevices());
    // The server keeps properties in a store that outlives it.
    ASSERT_EQ(
        jack_remove_property(player->client(), jack_port_uuid(port), JACK_METADATA_PRETTY_NAME), 0);
    // PipeWire 0.3.65 answers the removal with success and keeps the
    // property, for every client: the pretty name stays shown.
    const std::string shown =
        JackServer::onPipeWire() ? "Keyboard with a long nice name" : "player:out";
    EXPECT_TRUE(testwait::Until([&] { return inputDevices() == std::vector<std::string>{shown}; }))
        << ::testing::PrintToString(inputDevices());
}

TEST_F(JackTest, HostilePrettyNamesAreShownSafely) {
    jack_port_t* port = jack_port_by_name(player->client(), "player:out");
    const struct {
        std::string pretty;
        std::string shown;
    } cases[] = {
        {"RTL-\xE2\x80\xAEoverride", "RTL-override"},
        {"Esc\x1B[2J", "Esc\xE2\x90\x9B[2J"},
        {"\n\n", "player:out"},  // nothing visible: the port's own name
    };
    for (const auto& c : cases) {
        ASSERT_EQ(jack_set_property(player->client(), jack_port_uuid(port),
                                    JACK_METADATA_PRETTY_NAME, c.pretty.c_str(), "text/plain"),
                  0);
        EXPECT_TRUE(testwait::Until([&] {
            return inputDevices() == std::vector<std::string>{c.shown};
        })) << ::testing::PrintToString(inputDevices());
    }
    jack_remove_property(player->client(), jack_port_uuid(port), JACK_METADATA_PRETTY_NAME);
}

TEST_F(JackTest, MapperOpensTheFirstOutputOrAnswersNoDevice) {
    HMIDIOUT h = nullptr;
    ASSERT_EQ(midiOutOpen(&h, MIDI_MAPPER, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    // Other clients see a new connection from the next cycle on.
    EXPECT_TRUE(testwait::Until([&] {
        return jack_port_connected_to(jack_port_by_name(recorder->client(), "recorder:in"),
                                      (driver->clientName() + ":out").c_str());
    }));
    EXPECT_EQ(midiOutClose(h), MMSYSERR_NOERROR);

    recorder->removePort();
    // PipeWire tells the other clients a moment later; until then an open
    // of the listed port fails as one that has gone.
    EXPECT_TRUE(testwait::Until([] { return outputDevices().empty(); }));
    EXPECT_EQ(midiOutOpen(&h, MIDI_MAPPER, 0, 0, CALLBACK_NULL), MIDIERR_NODEVICE);
    EXPECT_EQ(h, nullptr);
}

TEST_F(JackTest, OpeningAPortThatVanishedAnswersAnError) {
    Host host;  // lists both ports
    ASSERT_EQ(host.MidiIn->NumDevs(), 1);
    ASSERT_EQ(host.MidiOut->NumDevs(), 1);
    player->removePort();
    recorder->removePort();
    host.Start(0);
    EXPECT_NE(host.MidiIn->OpenResult(), MMSYSERR_NOERROR);
    EXPECT_NE(host.MidiOut->OpenResult(), MMSYSERR_NOERROR);
    host.Stop();
}

// The driver finds a listed device again by its identity when it makes the
// port, so a port listed before it in the meantime cannot take its place.
TEST_F(JackTest, AListedDeviceIsOpenedByItsIdentityWhateverStandsBeforeItNow) {
    struct NoSink final : mm::InputSink {
        void midiBytes(const std::uint8_t*, std::size_t) noexcept override {}
        void wholeMessage(DWORD) noexcept override {}
        void sysexError() noexcept override {}
    } sink;
    TestClient second("second-player", TestClient::Player);
    ASSERT_TRUE(second.ok());
    ASSERT_THAT(inputDevices(), ElementsAre("player:out", "second-player:out"));
    struct Case {
        std::string identity;
        MMRESULT result;
        TestClient* connected;
    };
    const std::vector<Case> cases = {
        {"second-player:out", MMSYSERR_NOERROR, &second},
        {"player:out", MMSYSERR_NOERROR, player.get()},
        {"gone:out", MMSYSERR_BADDEVICEID, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identity);
        auto opened = driver->openInput(mm::DeviceEntry{c.identity, c.identity, {}}, sink);
        EXPECT_EQ(opened.error, c.result);
        if (!c.connected) continue;
        ASSERT_TRUE(opened.port);
        EXPECT_TRUE(c.connected->waitConnected(driver->clientName() + ":in"));
        for (TestClient* other : {player.get(), &second}) {
            if (other == c.connected) continue;
            jack_port_t* p = jack_port_by_name(other->client(), other->portName().c_str());
            EXPECT_FALSE(jack_port_connected(p)) << other->portName() << " was connected too";
        }
        EXPECT_EQ(opened.port->close(), MMSYSERR_NOERROR);
    }
}

TEST_F(JackTest, MalformedEventsAreDroppedOrCutNeverReadPast) {
    Host host;
    Start(host, 9);
    const std::uint32_t cycle =
        PlayJudged(*player,
                   {{1, {}},
                    {2, {0x3C, 0x64}},              // data byte where a status should be
                    {3, {0x93, 0x3C, 0x64, 0x3D}},  // longer than its message
                    {4, {0xF0, 0x7D, 0x01, 0x02}},  // SysEx without EOX
                    {5, {0x93, 0x3C}},              // truncated
                    {6, {0xF7}},                    // stray EOX
                    {7, {0x40}},                    // would complete the truncated one
                    {8, {0x90, 0x40, 0x7F}}},
                   [&] { return !host.Shorts().empty() || !host.SysExBuffers().empty(); });
    if (cycle == 0) GTEST_SKIP() << "every try lost to xruns: " << recorder->xruns.describe();
    EXPECT_THAT(host.Shorts(), ElementsAre(0x643C93u, 0x7F4090u));
    EXPECT_THAT(host.SysExBuffers(), ElementsAre(std::string("\xF0\x7D\x01\x02", 4)))
        << "the block ends with its event";
    host.Stop();
}

TEST_F(JackTest, KillingTheServerWhileForwardingLeavesTheProgramWorking) {
    auto host = std::make_unique<Host>();
    Start(*host, 9);
    for (int i = 0; i < 2000; ++i)
        player->queue({{static_cast<std::uint32_t>(i % 64), {0x90, 0x3C, 0x64}}});
    ASSERT_TRUE(WaitArrivals(21));

    server->stop(SIGKILL);
    ASSERT_TRUE(testwait::Until([&] { return driver->serverGone(); })) << "shutdown not noticed";

    char block[] = "\xF0\x7D\x01\xF7";
    host->MidiOut->SysEx(block, 4);  // answers an error at once rather than wait
    host->MidiOut->Put(0x90, 0x3C, 0x64);
    host->Stop();
    EXPECT_EQ(host->MidiIn->CloseResult(), MMSYSERR_NOERROR);
    EXPECT_EQ(host->MidiOut->CloseResult(), MMSYSERR_NOERROR);
    host.reset();

    EXPECT_EQ(midiInGetNumDevs(), 0u);
    EXPECT_EQ(midiOutGetNumDevs(), 0u);
    HMIDIOUT h = nullptr;
    EXPECT_NE(midiOutOpen(&h, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    EXPECT_EQ(h, nullptr);
    Host later;  // a new window finds no devices and opens nothing
    later.Start(0);
    EXPECT_NE(later.MidiIn->OpenResult(), MMSYSERR_NOERROR);
    later.Stop();
}

TEST_F(JackTest, ABlockWaitingWhenTheServerDiesIsGivenBack) {
    auto host = std::make_unique<Host>();
    Start(*host, 0);
    ASSERT_TRUE(server->pause()) << "the server did not stop";    // no more cycles
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a cycle under way ends
    std::vector<char> block(100, 0x01);
    block.front() = '\xF0';
    block.back() = '\xF7';
    std::atomic<bool> returned{false};
    std::thread sender([&] {
        host->MidiOut->SysEx(block.data(), static_cast<int>(block.size()));
        returned.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(returned.load()) << "sent without a cycle";
    server->stop(SIGKILL);
    const bool back = testwait::Until([&] { return returned.load(); });
    EXPECT_TRUE(back) << "the sender still waits for a server that is gone";
    if (!back) {
        host->MidiOut->Reset();  // gives the block back so the thread can end
    }
    sender.join();
    host->Stop();
    EXPECT_EQ(host->MidiOut->CloseResult(), MMSYSERR_NOERROR);
}

// An open the server does not answer says so (no driver) rather than that
// the device has gone, so that the window tries it again once the server
// answers; then the same open succeeds.
TEST_F(JackTest, AnOpenTheServerDoesNotAnswerFailsWithNoDriverAndSucceedsLater) {
    ASSERT_THAT(inputDevices(), ElementsAre("player:out"));
    ASSERT_THAT(outputDevices(), ElementsAre("recorder:in"));
    ASSERT_TRUE(server->pause());
    HMIDIIN in = nullptr;
    HMIDIOUT out = nullptr;
    EXPECT_EQ(midiInOpen(&in, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NODRIVER);
    EXPECT_EQ(midiOutOpen(&out, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NODRIVER);
    EXPECT_EQ(in, nullptr);
    EXPECT_EQ(out, nullptr);
    server->resume();
    EXPECT_TRUE(testwait::Until([&] { return driver->serviceState() == mm::ServiceState::ready; }));
    ASSERT_EQ(midiInOpen(&in, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    ASSERT_EQ(midiOutOpen(&out, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    EXPECT_EQ(midiInClose(in), MMSYSERR_NOERROR);
    EXPECT_EQ(midiOutClose(out), MMSYSERR_NOERROR);
}

TEST_F(JackTest, ABlockLargerThanAnyBufferIsDroppedCountedAndGivenBack) {
    Host host;
    Start(host, 0);
    std::vector<char> block(64 * 1024, 0x01);
    block.front() = '\xF0';
    block.back() = '\xF7';
    host.MidiOut->SysEx(block.data(), static_cast<int>(block.size()));  // returns
    EXPECT_EQ(driver->droppedEvents(), 1u);
    bool judged = true;
    const bool arrived = RetriedOnXruns(
        [&] {
            const std::size_t before = recorder->arrivalCount();
            host.MidiOut->Put(0x90, 0x3C, 0x64);  // the port goes on
            Drain();
            return recorder->arrivalCount() > before;
        },
        judged);
    if (!judged) GTEST_SKIP() << "every try lost to xruns: " << recorder->xruns.describe();
    ASSERT_TRUE(arrived) << "lost without an xrun";
    for (const Arrival& a : recorder->arrivals())
        EXPECT_EQ(a.bytes, (std::vector<std::uint8_t>{0x90, 0x3C, 0x64}));
    EXPECT_EQ(driver->droppedEvents(), 1u);
    host.Stop();
}

// The program as a whole: its driver lives until exit, the server dies
// under it or stops answering, and it still stops and ends with status 0.
// A stopped server leaves a thread of the driver inside libjack at exit.
int RunExitProbe(JackServer& server, bool pauseServer, double& exitMs) {
    int toProbe[2];
    int fromProbe[2];
    if (pipe(toProbe) != 0 || pipe(fromProbe) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(toProbe[0], 0);
        dup2(fromProbe[1], 1);
        close(toProbe[1]);
        close(fromProbe[0]);
        execl(JACK_EXIT_PROBE, JACK_EXIT_PROBE, static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid <= 0) return -1;
    close(toProbe[0]);
    close(fromProbe[1]);
    pollfd p{fromProbe[0], POLLIN, 0};
    char line[16] = {};
    // No measure of progress while a program starts: one stall's time.
    const int limit = static_cast<int>(std::chrono::milliseconds(testwait::kStall).count());
    const bool opened = poll(&p, 1, limit) == 1 && read(fromProbe[0], line, 4) == 4;
    EXPECT_TRUE(opened) << "the program did not open its ports";
    if (pauseServer)
        EXPECT_TRUE(server.pause());
    else
        server.stop(SIGKILL);
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(write(toProbe[1], pauseServer ? "p" : "x", 1), 1);
    int status = -1;
    const bool ended = testwait::Until([&] { return waitpid(pid, &status, WNOHANG) == pid; });
    exitMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count();
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    close(toProbe[1]);
    close(fromProbe[0]);
    EXPECT_TRUE(ended) << "the program hung";
    return status;
}

TEST_F(JackTest, AProgramWhoseServerDiedOrStoppedAnsweringStopsAndExitsCleanly) {
    // Only the program's driver: libjack opens and closes one client at a
    // time per process, and ours would look for the killed server meanwhile.
    mm::installDriver(std::make_shared<mm::NullDriver>());
    driver.reset();
    for (const bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "server stopped" : "server killed");
        if (paused) {        // a server again, with a device of each kind for the program
            player.reset();  // their server has gone
            recorder.reset();
            ASSERT_TRUE(server->restart());
            player = std::make_unique<TestClient>("player", TestClient::Player);
            recorder = std::make_unique<TestClient>("recorder", TestClient::Recorder);
        }
        double exitMs = 0;
        const int status = RunExitProbe(*server, paused, exitMs);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "status " << status << (WIFEXITED(status) ? " exit " : " signal ")
            << (WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
        // The port closes wait at most one call limit, the driver's end another.
        EXPECT_LT(exitMs, 2 * 2000.0 + 1000.0);
        std::printf("[ measured ] %s: stop and exit took %.0f ms\n",
                    paused ? "server stopped" : "server killed", exitMs);
    }
    // A server continued after a client died under it was seen to take over
    // a minute to answer the others; this one has done its part.
    server->stop(SIGKILL);
    player.reset();
    recorder.reset();
}

}  // namespace

namespace {

TEST_F(JackTest, TheProgramPicksJackWhenAServerAnswers) {
    const std::shared_ptr<mm::Driver> chosen = mm::makeSystemDriver();
    ASSERT_TRUE(chosen);
    EXPECT_STREQ(chosen->name(), "jack");
    EXPECT_EQ(chosen, driver) << "one client per process";
}

// A server that has stopped (SIGSTOP) at start-up counts as none once the
// call limit has passed; the driver's thread left in libjack harms nothing.
TEST(JackStoppedServerTest, ConnectGivesUpWithinTheCallLimit) {
    JackServer server;
    ASSERT_TRUE(server.running());
    ASSERT_TRUE(server.pause());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(mm::JackDriver::connect(), nullptr);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("[ measured ] start-up on a stopped server: no JACK after %.0f ms\n", ms);
    EXPECT_GE(ms, 1900.0);
    EXPECT_LT(ms, 4000.0) << "the choice took longer than the call limit";
    server.resume();
    // Once it answers again, a driver is had as usual.
    const auto driver = mm::JackDriver::connect();
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(driver->serviceState(), mm::ServiceState::ready);
}

TEST(JackNoServerTest, ConnectAnswersNullWithoutStartingAServer) {
    setenv("JACK_DEFAULT_SERVER", "kestivar-test-nobody-home", 1);
    unsetenv("JACK_NO_START_SERVER");  // the driver itself must not start one
    EXPECT_EQ(mm::JackDriver::connect(), nullptr);
    jack_status_t status{};
    jack_client_t* c = jack_client_open("check", JackNoStartServer, &status);
    EXPECT_EQ(c, nullptr) << "a server was started";
    if (c) jack_client_close(c);
}

}  // namespace
