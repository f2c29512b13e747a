// The whole program's window over a real JACK server, in faults: the
// user-interface thread blocked for a second while messages flow, the server
// killed while messages are forwarded, killed and started again, and stopped
// (SIGSTOP) while running.
#include "JackServer.h"
#include "TestClient.h"

#include "tests/support/ProcessCounts.h"
#include "tests/support/ProgressWait.h"

#include "app/MessageForwarding.h"
#include "app/SettingsStore.h"
#include "app/StartUp.h"
#include "app/frmAbout.h"
#include "app/frmMain.h"
#include "platform/mmsystem/NullDriver.h"
#include "platform/mmsystem/jack/JackDriver.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <csignal>

#include <filesystem>
#include <set>
#include <thread>

namespace {

int gArgc = 1;
char gName[] = "reliability_window";
char* gArgv[] = {gName, nullptr};

class WindowJackTest : public ::testing::Test {
  protected:
    void SetUp() override {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        char dir[] = "/tmp/kestivar-fault-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        configDir = dir;
        setenv("XDG_CONFIG_HOME", dir, 1);
        server = std::make_unique<JackServer>();
        ASSERT_TRUE(server->running());
        player = std::make_unique<TestClient>("player", TestClient::Player);
        recorder = std::make_unique<TestClient>("recorder", TestClient::Recorder);
        ASSERT_TRUE(player->ok() && recorder->ok());
        driver = mm::JackDriver::connect();
        ASSERT_TRUE(driver);
        mm::installDriver(driver);
        SaveStoredChoices(0, 0, 9);  // the player, the recorder, channel "10"
    }
    void TearDown() override {
        mm::installDriver(std::make_shared<mm::NullDriver>());
        driver.reset();
        player.reset();
        recorder.reset();
        server.reset();
        std::filesystem::remove_all(configDir);
    }
    // Runs the program; `script` runs on the user-interface thread once the
    // window is shown. Returns the exit code.
    static int Run(std::function<void()> script) {
        QTimer::singleShot(0, [script] {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(FormMain->Window()));
            script();
        });
        const int code = KestivarMain(gArgc, gArgv);
        FormMain = nullptr;
        FormAbout = nullptr;
        return code;
    }
    static std::string Panel(int i) { return FormMain->StatusBar->Panels()->Items(i)->Text(); }
    // Waits, running the event loop, until `done` holds or nothing moved for long.
    static bool WaitInLoop(const std::function<bool()>& done, const testwait::Progress& progress) {
        return testwait::Until(done, progress, testwait::kStall, [] { QTest::qWait(1); });
    }
    // Whether an xrun explains a loss of the cycle that started at `frame`:
    // the server dropped it, so the recorder never ran it.
    bool Explained(std::uint32_t frame) { return recorder->dropped(frame); }

    std::string configDir;
    std::unique_ptr<JackServer> server;
    std::unique_ptr<TestClient> player, recorder;
    std::shared_ptr<mm::JackDriver> driver;
};

TEST_F(WindowJackTest, BlockedWindowNeitherDelaysForwardingNorMissesTheLastMessage) {
    constexpr int kBatches = 200;  // about 0.27 s of cycles at 64 frames, 48 kHz
    auto message = [](int b) {
        return std::vector<std::uint8_t>{0x91, std::uint8_t(b % 128), 0x40};
    };
    std::vector<Arrival> arrivals;
    std::vector<std::uint32_t> sent;
    std::string last, panelAfter;
    const int code = Run([&] {
        ASSERT_EQ(std::string(FormMain->MidiIn->FDevCaps[0].szPname).find("player"), 0u);
        FormMain->ButtonStart->Click();
        ASSERT_TRUE(player->waitConnected(driver->clientName() + ":in"));
        ASSERT_TRUE(recorder->waitConnected(driver->clientName() + ":out"));
        for (int b = 0; b < kBatches; ++b)
            player->queue({{static_cast<std::uint32_t>(b % 64), message(b)}});
        // The window's thread does nothing for a second while the messages flow.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_TRUE(player->waitSent(kBatches));
        EXPECT_TRUE(recorder->waitCycles(3));  // nothing sent is still on its way
        // Should the last cycle be lost to an xrun, its message is played
        // again until one gets through: the panel ends on what came last.
        std::uint32_t lastCycle = player->sentCycles().back();
        auto arrivedIn = [&](std::uint32_t cycle) {
            for (const Arrival& a : recorder->arrivals())
                if (a.cycleStart == cycle) return true;
            return false;
        };
        for (int again = 0; !arrivedIn(lastCycle) && Explained(lastCycle) && again < 5; ++again) {
            lastCycle = player->play({{0, message(kBatches - 1)}});
            EXPECT_TRUE(recorder->waitCycles(3));
        }
        arrivals = recorder->arrivals();
        sent = player->sentCycles();
        last = MessageText(0x91, (kBatches - 1) % 128, 0x40);
        EXPECT_TRUE(WaitInLoop([&] { return Panel(1) == last; }, {}));
        panelAfter = Panel(1);
        FormMain->Close();
    });
    EXPECT_EQ(code, 0);
    ASSERT_GE(sent.size(), static_cast<std::size_t>(kBatches));
    // Each batch arrives in the cycle it was sent in, at its frame, or its
    // cycle was lost to an xrun; nothing arrives anywhere else.
    std::map<std::uint32_t, const Arrival*> byCycle;
    for (const Arrival& a : arrivals) {
        EXPECT_TRUE(byCycle.emplace(a.cycleStart, &a).second) << "two in cycle " << a.cycleStart;
    }
    std::size_t excused = 0;
    for (std::size_t b = 0; b < sent.size(); ++b) {
        const auto got = byCycle.find(sent[b]);
        if (got == byCycle.end()) {
            if (Explained(sent[b])) {
                ++excused;
                continue;
            }
            ADD_FAILURE() << "message " << b << " (cycle " << sent[b] << ") lost without an "
                          << "xrun; " << recorder->xruns.describe();
            continue;
        }
        const int k = std::min<int>(static_cast<int>(b), kBatches - 1);
        EXPECT_EQ(got->second->frame, b < kBatches ? static_cast<std::uint32_t>(k % 64) : 0u)
            << "message " << b;
        EXPECT_EQ(got->second->bytes,
                  (std::vector<std::uint8_t>{0x99, std::uint8_t(k % 128), 0x40}))
            << "message " << b;
        byCycle.erase(got);
    }
    EXPECT_TRUE(byCycle.empty()) << byCycle.size() << " arrivals in cycles nothing was sent in, "
                                 << "or a cycle late";
    EXPECT_LT(excused, sent.size());
    std::printf("%zu of %zu messages lost to dropped cycles; server: %s\n", excused, sent.size(),
                recorder->xruns.describe().c_str());
    EXPECT_EQ(panelAfter, last) << "the panel caught up with the last message";
}

TEST_F(WindowJackTest, ServerKilledWhileForwardingLeavesStopCloseAndExitWorking) {
    const int threadsBefore = ThreadCount();
    std::string panelAfterStop;
    bool startEnabledAfterStop = false;
    const int code = Run([&] {
        FormMain->ButtonStart->Click();
        for (int b = 0; b < 2000; ++b)
            player->queue({{static_cast<std::uint32_t>(b % 64), {0x90, 0x3C, 0x40}}});
        EXPECT_TRUE(WaitInLoop([&] { return recorder->arrivalCount() > 100; },
                               [&] { return recorder->arrivalCount(); }));
        server->stop(SIGKILL);  // mid-stream
        EXPECT_TRUE(WaitInLoop([&] { return driver->serverGone(); }, {}))
            << "the driver did not notice";
        FormMain->ButtonStop->Click();
        panelAfterStop = Panel(0);
        startEnabledAfterStop = FormMain->ButtonStart->Enabled();
        FormMain->Close();
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(panelAfterStop, "I/O Status: closed");
    EXPECT_TRUE(startEnabledAfterStop);
    std::int32_t in = -9, out = -9, chn = -9;
    LoadStoredChoices(in, out, chn);
    EXPECT_EQ(chn, 9) << "the close still stored the choices";
    mm::installDriver(std::make_shared<mm::NullDriver>());  // our client goes
    player.reset();
    recorder.reset();
    EXPECT_TRUE(WaitInLoop([&] { return ThreadCount() <= threadsBefore; },
                           [] { return static_cast<std::uint64_t>(ThreadCount()); }))
        << "threads before " << threadsBefore << ", after " << ThreadCount();
}

// One note from the player through the window's route, played again only
// when an xrun of the server explains its loss. False when it was lost
// without one.
bool NoteForwarded(TestClient& player, TestClient& recorder, std::uint8_t note) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        const std::size_t before = recorder.arrivalCount();
        const std::uint32_t cycle = player.play({{0, {0x90, note, 0x40}}});
        if (cycle == 0 || !recorder.waitCycles(3)) return false;
        if (recorder.arrivalCount() > before)
            return recorder.arrivals().back().bytes == std::vector<std::uint8_t>{0x99, note, 0x40};
        if (!recorder.dropped(cycle)) return false;
        std::printf("note lost to the server's xruns (%s); played again\n",
                    recorder.xruns.describe().c_str());
    }
    return false;
}

double MsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

TEST_F(WindowJackTest, ServerStartedAgainWhileRunningIsToldAndTheRouteComesBack) {
    std::vector<std::string> panels;
    bool forwardedBefore = false, forwardedAfter = false;
    const int code = Run([&] {
        FormMain->ButtonStart->Click();
        ASSERT_TRUE(player->waitConnected(driver->clientName() + ":in"));
        ASSERT_TRUE(recorder->waitConnected(driver->clientName() + ":out"));
        forwardedBefore = NoteForwarded(*player, *recorder, 60);
        server->stop(SIGKILL);
        EXPECT_TRUE(WaitInLoop([&] { return Panel(0) == "I/O Status: server gone"; }, {}));
        panels.push_back(Panel(0));
        EXPECT_EQ(FormMain->ComboBoxIn->Items()->Count(), 0);
        // No client of the next server opens here before ours of this one
        // are closed: libjack files some of a client's state per process
        // under the number its server gave it.
        EXPECT_TRUE(WaitInLoop([&] { return !driver->closingLostClients(); }, {}));
        player.reset();
        recorder.reset();
        ASSERT_TRUE(server->restart());
        player = std::make_unique<TestClient>("player", TestClient::Player);
        recorder = std::make_unique<TestClient>("recorder", TestClient::Recorder);
        EXPECT_TRUE(WaitInLoop([&] { return Panel(0) == "I/O Status: opened"; }, {}));
        panels.push_back(Panel(0));
        EXPECT_TRUE(recorder->waitConnected(driver->clientName() + ":out"));
        EXPECT_TRUE(player->waitConnected(driver->clientName() + ":in"));
        forwardedAfter = NoteForwarded(*player, *recorder, 61);
        FormMain->Close();
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(panels, (std::vector<std::string>{"I/O Status: server gone", "I/O Status: opened"}));
    EXPECT_TRUE(forwardedBefore);
    EXPECT_TRUE(forwardedAfter) << "the route did not forward after the restart";
}

TEST_F(WindowJackTest, StoppedServerLeavesTheWindowWorkingAndTheRouteComesBackWhenItGoesOn) {
    std::string panelStopped, panelStartedAgain, panelAfterStop;
    double stopMs = -1, startMs = -1;
    bool timerRan = false, aboutShown = false, forwardedAfter = false;
    const int code = Run([&] {
        FormMain->ButtonStart->Click();
        ASSERT_TRUE(player->waitConnected(driver->clientName() + ":in"));
        ASSERT_TRUE(recorder->waitConnected(driver->clientName() + ":out"));
        ASSERT_TRUE(NoteForwarded(*player, *recorder, 60));
        ASSERT_TRUE(server->pause());
        const auto paused = std::chrono::steady_clock::now();
        EXPECT_TRUE(WaitInLoop([&] { return Panel(0) == "I/O Status: server stuck"; }, {}));
        std::printf("[ measured ] server stopped -> panel says so: %.0f ms\n", MsSince(paused));
        panelStopped = Panel(0);

        auto t = std::chrono::steady_clock::now();
        FormMain->ButtonStop->Click();
        stopMs = MsSince(t);
        panelAfterStop = Panel(0);
        // The event loop still runs: a timer fires, and Help > About opens
        // its box (closed again from inside its modal loop).
        QTimer::singleShot(10, [&] { timerRan = true; });
        EXPECT_TRUE(WaitInLoop([&] { return timerRan; }, {}));
        QTimer::singleShot(0, [&] {
            aboutShown = QTest::qWaitForWindowActive(FormAbout->Window());
            FormAbout->Hide();
        });
        FormMain->MenuHelpAboutClick(nullptr);

        t = std::chrono::steady_clock::now();
        FormMain->ButtonStart->Click();
        startMs = MsSince(t);
        panelStartedAgain = Panel(0);

        server->resume();
        EXPECT_TRUE(WaitInLoop([&] { return Panel(0) == "I/O Status: opened"; }, {}));
        EXPECT_TRUE(player->waitConnected(driver->clientName() + ":in"));
        EXPECT_TRUE(recorder->waitConnected(driver->clientName() + ":out"));
        forwardedAfter = NoteForwarded(*player, *recorder, 61);
        FormMain->Close();
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(panelStopped, "I/O Status: server stuck");
    EXPECT_EQ(panelAfterStop, "I/O Status: closed");
    EXPECT_EQ(panelStartedAgain, "I/O Status: server stuck");
    // A close leaves the server's part to the driver; an open waits one call
    // limit at most.
    EXPECT_LT(stopMs, 500.0);
    EXPECT_LT(startMs, 2000.0 + 1000.0);
    std::printf("[ measured ] on the stopped server: Stop %.0f ms, Start %.0f ms\n", stopMs,
                startMs);
    EXPECT_TRUE(timerRan);
    EXPECT_TRUE(aboutShown) << "Help > About did not show its box";
    EXPECT_TRUE(forwardedAfter) << "the route did not forward once the server went on";
}

}  // namespace
