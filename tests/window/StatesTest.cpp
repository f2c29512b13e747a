// The stopped and running states, each handler's steps and their order, the
// preselection from the stored choices, and forwarding through the window.
#include "WindowFixture.h"

#include <QApplication>
#include <QComboBox>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <filesystem>

namespace {
// One field for each thing the window shows; the defaulted == compares every field, and operator<<
// prints them all when a comparison fails.
struct State {
    bool start, stop, in, out, chn;
    std::string io, msg;
    // A timer of the window runs: never, stopped or running; the status bar
    // is woken by the messages themselves.
    bool ticking;
    bool operator==(const State&) const = default;
};

std::ostream& operator<<(std::ostream& os, const State& s) {
    return os << "start " << s.start << " stop " << s.stop << " in " << s.in << " out " << s.out
              << " chn " << s.chn << " [" << s.io << "] [" << s.msg << "] ticking " << s.ticking;
}

// Stopped: Start and all three lists are enabled and Stop is disabled. Running: the device lists
// are locked, but the channel list stays enabled so it can change while running.
const State kStopped{true, false, true, true, true, "I/O Status: closed", "", false};
const State kRunning{false, true, false, false, true, "I/O Status: opened", "", false};

std::vector<std::string> Entries(TComboBox* list) {
    std::vector<std::string> v;
    for (int i = 0; i < list->Items()->Count(); ++i) v.push_back(list->Items()->Strings(i));
    return v;
}
}  // namespace

class States : public WindowTest {
  protected:
    State Now() const {
        return {Form().ButtonStart->Enabled(),
                Form().ButtonStop->Enabled(),
                Form().ComboBoxIn->Enabled(),
                Form().ComboBoxOut->Enabled(),
                Form().ComboBoxChn->Enabled(),
                Panel(0),
                Panel(1),
                Polling()};
    }
    // Whether any timer of the window is running.
    bool Polling() const {
        // findChildren searches recursively, so a timer anywhere under the window counts.
        const auto timers = Window()->findChildren<QTimer*>();
        return std::any_of(timers.begin(), timers.end(), [](QTimer* t) { return t->isActive(); });
    }
    std::vector<int> Selected() const {
        return {Form().ComboBoxIn->ItemIndex(), Form().ComboBoxOut->ItemIndex(),
                Form().ComboBoxChn->ItemIndex()};
    }
    // Sends one message in and waits until the driver has delivered it.
    void Send(std::vector<std::uint8_t> bytes) {
        // The message goes in on input device 0, and sync returns once the driver has delivered
        // it.
        drv->injectBytes(0, std::move(bytes));
        drv->sync();
    }
};

// With no stored choices, each list selects index 0 and no port is opened before Start.
TEST_F(States, FirstRunFillsTheListsPicksTheFirstEntriesAndStopsWithoutTouchingAPort) {
    StartUp();
    EXPECT_EQ(Entries(Form().ComboBoxIn), (std::vector<std::string>{"Keys A", "Keys B"}));
    EXPECT_EQ(Entries(Form().ComboBoxOut),
              (std::vector<std::string>{"Synth A", "Synth B", "Synth C"}));
    std::vector<std::string> channels;
    for (int i = 1; i <= 16; ++i) channels.push_back(std::to_string(i));
    EXPECT_EQ(Entries(Form().ComboBoxChn), channels);
    EXPECT_EQ(Selected(), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(Now(), kStopped);
    EXPECT_TRUE(PortCalls().empty());
    // Loading wrote nothing.
    EXPECT_TRUE(std::filesystem::is_empty(ConfigDir()));
}

TEST_F(States, StartOpensInputThenOutputAndStopClosesThemInTheSameOrder) {
    Store({1, 2, 3});
    StartUp();
    EXPECT_EQ(Selected(), (std::vector<int>{1, 2, 3}));
    Form().ButtonStart->Click();
    EXPECT_EQ(Now(), kRunning);
    EXPECT_EQ(PortCalls(), (std::vector<std::string>{"midiInOpen 1", "midiOutOpen 2"}));
    ClearCalls();
    Form().ButtonStop->Click();
    EXPECT_EQ(Now(), kStopped);
    EXPECT_EQ(PortCalls(), (std::vector<std::string>{"midiInClose", "midiOutClose"}));
    // Stop again in the stopped state: nothing touched.
    ClearCalls();
    // The handler is called directly, past the disabled button, to show that the handler itself
    // does nothing when already stopped.
    Form().ButtonStopClick(Form().ButtonStop);
    EXPECT_EQ(Now(), kStopped);
    EXPECT_TRUE(PortCalls().empty());
}

// Panel 0 reads "opened" only when both ports are open.
TEST_F(States, ListsWithoutASelectionPassMinusOneAndThePanelSaysWhatIsMissing) {
    struct Row {
        const char* name;
        std::vector<std::string> inputs;
        Choices stored;
        std::vector<int> selected;
        std::vector<std::string> calls;
        std::string io;
    };
    // A stored index outside the list selects nothing and passes -1 to the open; a -1 output still
    // lets panel 0 read "opened".
    const Row rows[] = {
        {"stored input 5 of two",
         {"Keys A", "Keys B"},
         {5, 1, 0},
         {-1, 1, 0},
         {"midiInOpen -1", "midiOutOpen 1"},
         "I/O Status: no input"},
        {"no input device",
         {},
         {0, 0, 0},
         {-1, 0, 0},
         {"midiInOpen -1", "midiOutOpen 0"},
         "I/O Status: no input"},
        {"stored negative output: the default output",
         {"Keys A"},
         {0, -1, 0},
         {0, -1, 0},
         {"midiInOpen 0", "midiOutOpen -1"},
         "I/O Status: opened"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        drv->setInputs(r.inputs);
        Store(r.stored);
        ClearCalls();
        StartUp();
        EXPECT_EQ(Selected(), r.selected);
        Form().ButtonStart->Click();
        EXPECT_EQ(PortCalls(), r.calls);
        State running = kRunning;
        running.io = r.io;
        EXPECT_EQ(Now(), running);
        // Shutting down between rows lets each row's StartUp build a new window from its own
        // stored values.
        ShutDown();
    }
}

TEST_F(States, ForwardsOnTheChosenChannelAndShowsTheMessageAsItArrived) {
    Store({0, 0, 9});
    StartUp();
    Form().ButtonStart->Click();
    Send({0x93, 0x3C, 0x64});
    Send({0xE3, 0x00, 0x40});  // Pitch Bend: neither sent nor shown
    // The channel nibble of 0x93 is replaced by the picked index 9, giving 0x99; the bytes are
    // packed with the status byte lowest, so the word is 0x643C99.
    EXPECT_EQ(drv->sentShortWords(), (std::vector<DWORD>{0x643C99}));
    EXPECT_TRUE(WaitFor([&] { return Panel(1) == "0x93 0x3C 0x64"; })) << Panel(1);
    // The 60 ms wait shows that the dropped Pitch Bend does not overwrite the panel later.
    QTest::qWait(60);
    EXPECT_EQ(Panel(1), "0x93 0x3C 0x64");
}

TEST_F(States, PickingChannel16WhileRunningTakesEffectAtTheNextMessage) {
    StartUp();
    Form().ButtonStart->Click();
    Send({0x90, 0x40, 0x7F});
    Pick(Form().ComboBoxChn, 15);
    EXPECT_EQ(Form().ComboBoxChn->ItemIndex(), 15);
    Send({0x80, 0x40, 0x00});
    // The first message keeps channel index 0 (0x90); after index 15 is picked, 0x80 becomes 0x8F,
    // giving 0x00408F.
    EXPECT_EQ(drv->sentShortWords(), (std::vector<DWORD>{0x7F4090, 0x00408F}));
    EXPECT_EQ(Now().in, false);  // still running, no Stop and Start
    EXPECT_EQ(PortCalls(), (std::vector<std::string>{"midiInOpen 0", "midiOutOpen 0"}));
}

TEST_F(States, EachStartReadsTheListsAfresh) {
    StartUp();
    Form().ButtonStart->Click();
    Form().ButtonStop->Click();
    Pick(Form().ComboBoxIn, 1);
    Pick(Form().ComboBoxOut, 2);
    Pick(Form().ComboBoxChn, 4);
    ClearCalls();
    Form().ButtonStart->Click();
    EXPECT_EQ(PortCalls(), (std::vector<std::string>{"midiInOpen 1", "midiOutOpen 2"}));
    // Input device 1 is the one opened by this Start; Program Change 0xC0 on channel index 4
    // becomes 0xC4, packed as 0x07C4.
    drv->injectBytes(1, {0xC0, 0x07});
    drv->sync();
    EXPECT_EQ(drv->sentShortWords(), (std::vector<DWORD>{0x07C4}));
}

TEST_F(States, StoredChannelOutsideTheListSendsOnChannelOne) {
    Store({0, 0, 20});
    StartUp();
    EXPECT_EQ(Form().ComboBoxChn->ItemIndex(), -1);
    Form().ButtonStart->Click();
    Send({0x95, 0x3C, 0x64});
    // The channel list has no selection (-1), so 0x95 is sent as 0x90, channel one, while panel 1
    // still shows the bytes as they arrived.
    EXPECT_EQ(drv->sentShortWords(), (std::vector<DWORD>{0x643C90}));
    EXPECT_TRUE(WaitFor([&] { return Panel(1) == "0x95 0x3C 0x64"; }));
}

TEST_F(States, StopClearsTheMessagePanelEvenWithAMessageInFlight) {
    StartUp();
    Form().ButtonStart->Click();
    Send({0x90, 0x40, 0x7F});
    Form().ButtonStop->Click();  // before the panel looked for it
    // The wait gives the in-flight message time to reach the panel; it must still be empty.
    QTest::qWait(60);
    EXPECT_EQ(Now(), kStopped);
    // A new Start begins with an empty panel too.
    Form().ButtonStart->Click();
    QTest::qWait(60);
    EXPECT_EQ(Now(), kRunning);
}

TEST_F(States, AboutIsModalAndForwardingGoesOnMeanwhile) {
    StartUp();
    Form().ButtonStart->Click();
    bool shown = false;
    // Clicking About blocks in its modal loop, so this timer runs inside that loop, checks the
    // dialog, sends a message and closes the dialog.
    QTimer::singleShot(0, [&] {
        shown = FormAbout->Visible() && QApplication::activeModalWidget() == FormAbout->Window();
        Send({0x90, 0x40, 0x7F});
        FormAbout->Close();
    });
    Form().MenuHelpAbout->Click();
    EXPECT_TRUE(shown);
    EXPECT_FALSE(FormAbout->Visible());
    // The message sent while About was open was forwarded.
    EXPECT_EQ(drv->sentShortWords(), (std::vector<DWORD>{0x7F4090}));
    EXPECT_TRUE(Form().Visible());
}
