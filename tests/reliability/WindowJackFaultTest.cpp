// The whole program's window over a real JACK server, in two faults: the
// user-interface thread blocked for a second while messages flow, and the
// server killed while messages are forwarded.
#include "JackServer.h"
#include "TestClient.h"

#include "app/MessageForwarding.h"
#include "app/SettingsStore.h"
#include "app/StartUp.h"
#include "app/frmAbout.h"
#include "app/frmMain.h"
#include "platform/mmsystem/JackDriver.h"
#include "platform/mmsystem/NullDriver.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <dirent.h>
#include <filesystem>
#include <thread>

namespace {

int gArgc = 1;
char gName[] = "reliability_window";
char* gArgv[] = {gName, nullptr};

int threadCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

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
        auto driver = mm::JackDriver::connect();
        ASSERT_TRUE(driver);
        mm::installDriver(driver);
        SaveStoredChoices(0, 0, 9);  // the player, the recorder, channel "10"
    }
    void TearDown() override {
        mm::installDriver(std::make_shared<mm::NullDriver>());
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

    std::string configDir;
    std::unique_ptr<JackServer> server;
    std::unique_ptr<TestClient> player, recorder;
};

TEST_F(WindowJackTest, BlockedWindowNeitherDelaysForwardingNorMissesTheLastMessage) {
    constexpr int kBatches = 200;  // about 0.27 s of cycles at 64 frames, 48 kHz
    std::vector<Arrival> arrivals;
    std::vector<std::uint32_t> sent;
    std::string panelAfter;
    const int code = Run([&] {
        ASSERT_EQ(std::string(FormMain->MidiIn->FDevCaps[0].szPname).find("player"), 0u);
        FormMain->ButtonStart->Click();
        for (int b = 0; b < kBatches; ++b)
            player->queue({{static_cast<std::uint32_t>(b % 64),
                            {0x91, static_cast<std::uint8_t>(b % 128), 0x40}}});
        // The window's thread does nothing for a second while the messages flow.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_TRUE(player->waitSent(kBatches));
        arrivals = recorder->arrivals();
        sent = player->sentCycles();
        const std::string last = MessageText(0x91, (kBatches - 1) % 128, 0x40);
        EXPECT_TRUE(QTest::qWaitFor([&] { return Panel(1) == last; }, 5000));
        panelAfter = Panel(1);
        FormMain->Close();
    });
    EXPECT_EQ(code, 0);
    ASSERT_EQ(arrivals.size(), static_cast<std::size_t>(kBatches))
        << "every message arrived while the window was blocked";
    ASSERT_EQ(sent.size(), static_cast<std::size_t>(kBatches));
    for (int b = 0; b < kBatches; ++b) {
        EXPECT_EQ(arrivals[b].cycleStart, sent[b]) << "message " << b << " left a cycle late";
        EXPECT_EQ(arrivals[b].frame, static_cast<std::uint32_t>(b % 64));
        EXPECT_EQ(arrivals[b].bytes[0], 0x99);
    }
    EXPECT_EQ(panelAfter, MessageText(0x91, (kBatches - 1) % 128, 0x40))
        << "the panel caught up with the last message";
}

TEST_F(WindowJackTest, ServerKilledWhileForwardingLeavesStopCloseAndExitWorking) {
    const int threadsBefore = threadCount();
    std::string panelAfterStop;
    bool startEnabledAfterStop = false;
    const int code = Run([&] {
        FormMain->ButtonStart->Click();
        for (int b = 0; b < 2000; ++b)
            player->queue({{static_cast<std::uint32_t>(b % 64), {0x90, 0x3C, 0x40}}});
        EXPECT_TRUE(QTest::qWaitFor([&] { return recorder->arrivalCount() > 100; }, 5000));
        server->stop(SIGKILL);  // mid-stream
        QTest::qWait(300);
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
    EXPECT_TRUE(QTest::qWaitFor([&] { return threadCount() <= threadsBefore; }, 5000))
        << "threads before " << threadsBefore << ", after " << threadCount();
}

}  // namespace
