// The whole program from start-up to its end: the close paths store the
// choices after the stop steps; Exit and Alt+F4 end the loop and store
// nothing; either way the input port closes before the output port.
#include "WindowFixture.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QTest>

#include <chrono>

namespace {
// Counts the close requests a window gets.
class CloseCounter : public QObject {
  public:
    int count = 0;

  protected:
    // Returns false, so the close still reaches the window; the filter only counts and never stops
    // an event.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Close) ++count;
        return false;
    }
};
}  // namespace

using Exit = WindowTest;

// Each row stops the ports through Start and then closes by its own path; a second run of the
// program then reads what the first run stored.
TEST_F(Exit, ClosingTheWindowStopsThenStoresAndTheNextRunPreselects) {
    struct Row {
        const char* name;
        std::function<void()> close;
    };
    const Row rows[] = {
        {"close box", [] { FormMain->Window()->close(); }},
        {"quit request to the application", [] { QCoreApplication::quit(); }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Resetting the store and the call log for each row keeps the second row from starting
        // with the first row's stored {1, 2, 15} or its port calls.
        Store({0, 0, 0});
        ClearCalls();
        const int code = RunProgram([&] {
            Pick(FormMain->ComboBoxIn, 1);
            Pick(FormMain->ComboBoxOut, 2);
            FormMain->ButtonStart->Click();
            Pick(FormMain->ComboBoxChn, 15);
            // The close comes while running, so the port closes appear after the two opens, with
            // the input closed before the output.
            r.close();
        });
        EXPECT_EQ(code, 0);
        EXPECT_EQ(PortCalls(), (std::vector<std::string>{"midiInOpen 1", "midiOutOpen 2",
                                                         "midiInClose", "midiOutClose"}));
        // Channel index 15 was picked after Start, so the stored choices come from the lists at
        // close, not at Start.
        EXPECT_EQ(Stored(), (Choices{1, 2, 15}));

        std::vector<int> preselected;
        RunProgram([&] {
            preselected = {FormMain->ComboBoxIn->ItemIndex(), FormMain->ComboBoxOut->ItemIndex(),
                           FormMain->ComboBoxChn->ItemIndex()};
            FormMain->Close();
        });
        // The second run preselects from the first run's store, so a close path that stored
        // nothing would show {0, 0, 0} here.
        EXPECT_EQ(preselected, (std::vector<int>{1, 2, 15}));
    }
}

TEST_F(Exit, ClosingWithAnEmptyInputListStoresMinusOne) {
    drv->setInputs({});
    RunProgram([] { FormMain->Close(); });
    // An empty input list has no selection, so its index is stored as -1; the output and the
    // channel keep their first entries, index 0.
    EXPECT_EQ(Stored(), (Choices{-1, 0, 0}));
}

// Another program holds the store's lock: the close box still ends the
// program within about two seconds, stores nothing and says why.
TEST_F(Exit, ClosingWhileAnotherProgramHoldsTheStoreLockEndsSoonAndSaysWhy) {
    Store({1, 1, 1});
    const std::string lockFile = ConfigDir() + "/kestivar/HKEY_CURRENT_USER.reg.lock";
    int held[2], release[2];
    ASSERT_EQ(::pipe(held), 0);
    ASSERT_EQ(::pipe(release), 0);
    // The held pipe tells the parent that the child owns the lock; the release pipe keeps the
    // child blocked until the parent closes its write end, when read returns 0 and the child exits
    // and drops the lock.
    const pid_t holder = ::fork();
    if (holder == 0) {
        ::close(held[0]);
        ::close(release[1]);
        const int fd = ::open(lockFile.c_str(), O_RDWR);
        char c;
        // On any failure the child exits without writing, so the parent's read below returns 0 and
        // the assertion fails instead of hanging.
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::write(held[1], "h", 1) != 1) ::_exit(1);
        while (::read(release[0], &c, 1) > 0) {
        }
        ::_exit(0);
    }
    ::close(held[1]);
    ::close(release[0]);
    char c;
    ASSERT_EQ(::read(held[0], &c, 1), 1) << "the other program did not take the lock";

    ::testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    const int code = RunProgram([] {
        Pick(FormMain->ComboBoxChn, 5);
        FormMain->Window()->close();
    });
    const auto took = std::chrono::steady_clock::now() - start;
    const std::string said = ::testing::internal::GetCapturedStderr();
    ::close(release[1]);
    int status = 0;
    ::waitpid(holder, &status, 0);

    EXPECT_EQ(code, 0);
    // At least 1900 ms shows the close waited about two seconds for the lock; under 4000 ms shows
    // that it then gave up.
    EXPECT_GE(took, std::chrono::milliseconds(1900));
    EXPECT_LT(took, std::chrono::milliseconds(4000));
    EXPECT_NE(said.find("locked by another program"), std::string::npos) << said;
    // Channel 5 was picked, but the stored set is still {1, 1, 1}.
    EXPECT_EQ(Stored(), (Choices{1, 1, 1}));
}

// A close count of 0 and a window still visible after the call show that neither path sends the
// window a close; the ports are still stopped in order.
TEST_F(Exit, ExitAndAltF4EndTheLoopStoreNothingAndCloseInputFirst) {
    struct Row {
        const char* name;
        std::function<void()> exit;
    };
    const Row rows[] = {
        {"File > Exit", [] { FormMain->MenuFileExit->Action()->trigger(); }},
        {"Alt+F4", [] { QTest::keyClick(FormMain->Window(), Qt::Key_F4, Qt::AltModifier); }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Store({1, 1, 3});
        ClearCalls();
        CloseCounter closes;
        bool stillShown = false;
        const int code = RunProgram([&] {
            FormMain->Window()->installEventFilter(&closes);
            FormMain->ButtonStart->Click();
            Pick(FormMain->ComboBoxChn, 9);
            r.exit();
            stillShown = FormMain->Visible();
        });
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(stillShown);
        EXPECT_EQ(closes.count, 0);
        // Channel 9 was picked, yet the stored {1, 1, 3} is unchanged.
        EXPECT_EQ(Stored(), (Choices{1, 1, 3}));
        EXPECT_EQ(PortCalls(), (std::vector<std::string>{"midiInOpen 1", "midiOutOpen 1",
                                                         "midiInClose", "midiOutClose"}));
    }
}
