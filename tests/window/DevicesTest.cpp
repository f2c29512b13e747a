// Devices that come and go while the window is up: the lists follow within
// half a second and keep each selection on its device, a wanted device is
// selected again when it returns, and panel 0 tells what is missing.
#include "WindowFixture.h"

#include "platform/mmsystem/NullDriver.h"
#include "platform/vcl/Registry.h"

#include <QFontMetrics>
#include <QLabel>
#include <QTest>

#include <chrono>

namespace {

std::vector<std::string> Entries(TComboBox* list) {
    std::vector<std::string> v;
    for (int i = 0; i < list->Items()->Count(); ++i) v.push_back(list->Items()->Strings(i));
    return v;
}

using Names = std::vector<std::string>;

}  // namespace

class Devices : public WindowTest {
  protected:
    void Send(std::vector<std::uint8_t> bytes) {
        drv->injectBytes(0, std::move(bytes));
        drv->sync();
    }
};

TEST_F(Devices, ListsRefillKeepingEachSelectionOnItsDevice) {
    StartUp();
    Pick(Form().ComboBoxIn, 1);   // Keys B
    Pick(Form().ComboBoxOut, 2);  // Synth C
    drv->addInput("Keys New", 0);
    drv->removeOutput("Synth A");
    drv->renameOutput("Synth C", "Synth C (USB)");
    EXPECT_TRUE(WaitFor([&] {
        return Entries(Form().ComboBoxIn) == Names{"Keys New", "Keys A", "Keys B"} &&
               Entries(Form().ComboBoxOut) == Names{"Synth B", "Synth C (USB)"};
    }));
    EXPECT_EQ(Form().ComboBoxIn->ItemIndex(), 2);
    EXPECT_EQ(Form().ComboBoxOut->ItemIndex(), 1);
    // Start opens the devices shown, not what stands at the old positions.
    Form().ButtonStart->Click();
    EXPECT_EQ(Panel(0), "I/O Status: opened");
    drv->injectShort(2, 0x403C90);  // from Keys B
    drv->sync();
    ASSERT_TRUE(WaitFor([&] { return drv->sentShortWords().size() == 1; }));
    EXPECT_EQ(drv->sent()[0].device, 1u);  // to Synth C (USB)
}

TEST_F(Devices, AWantedDeviceIsSelectedAgainWhenItComesBackUntilTheUserPicksAnother) {
    StartUp();
    Pick(Form().ComboBoxOut, 1);  // Synth B
    drv->removeOutput("Synth B");
    ASSERT_TRUE(WaitFor([&] { return Form().ComboBoxOut->Items()->Count() == 2; }));
    EXPECT_EQ(Form().ComboBoxOut->ItemIndex(), -1);
    drv->addOutput("Synth B");
    ASSERT_TRUE(WaitFor([&] { return Form().ComboBoxOut->Items()->Count() == 3; }));
    EXPECT_EQ(Form().ComboBoxOut->ItemIndex(), 2);

    drv->removeOutput("Synth B");
    ASSERT_TRUE(WaitFor([&] { return Form().ComboBoxOut->Items()->Count() == 2; }));
    Pick(Form().ComboBoxOut, 0);  // the user moves on to Synth A
    drv->addOutput("Synth B", 0);
    ASSERT_TRUE(WaitFor([&] { return Form().ComboBoxOut->Items()->Count() == 3; }));
    EXPECT_EQ(Form().ComboBoxOut->ItemIndex(), 1);
}

TEST_F(Devices, StartOnADeviceThatVanishedOpensNothingAndSaysSo) {
    StartUp();
    drv->removeInput("Keys A");  // gone before the window has heard of it
    drv->sync();
    ClearCalls();
    Form().ButtonStart->Click();
    EXPECT_EQ(drv->openInputs(), 0u);
    EXPECT_EQ(drv->calls()[0].api, mm::Api::midiInOpen);
    EXPECT_EQ(drv->calls()[0].result, MMSYSERR_BADDEVICEID);
    EXPECT_EQ(Panel(0), "I/O Status: input gone");
    EXPECT_FALSE(Form().ButtonStart->Enabled());
    // Once the lists are refilled the wanted device shows no selection and a
    // Start asks for nothing else.
    ASSERT_TRUE(WaitFor([&] { return Form().ComboBoxIn->Items()->Count() == 1; }));
    EXPECT_EQ(Form().ComboBoxIn->ItemIndex(), -1);
    Form().ButtonStop->Click();
    EXPECT_EQ(Panel(0), "I/O Status: closed");
    ClearCalls();
    Form().ButtonStart->Click();
    EXPECT_EQ(drv->openInputs(), 0u);
    EXPECT_EQ(Panel(0), "I/O Status: input gone");
    EXPECT_EQ(PortCalls(), (std::vector<std::string>{"midiOutOpen 0"}));
}

TEST_F(Devices, WhileRunningAnUnpluggedDeviceIsClosedAndOpenedAgainWhenItComesBack) {
    StartUp();
    Form().ButtonStart->Click();
    ASSERT_EQ(Panel(0), "I/O Status: opened");
    Send({0x90, 60, 1});
    ASSERT_TRUE(WaitFor([&] { return drv->sentShortWords().size() == 1; }));

    drv->removeOutput("Synth A");
    ASSERT_TRUE(WaitFor([&] { return Panel(0) == "I/O Status: output gone"; }));
    EXPECT_EQ(drv->openOutputs(), 0u);
    EXPECT_FALSE(Form().ButtonStart->Enabled());
    Send({0x90, 61, 1});
    drv->removeInput("Keys A");
    ASSERT_TRUE(WaitFor([&] { return Panel(0) == "I/O Status: input gone"; }));
    EXPECT_EQ(drv->openInputs(), 0u);

    drv->addOutput("Synth A", 2);
    drv->addInput("Keys A");
    ASSERT_TRUE(WaitFor([&] { return Panel(0) == "I/O Status: opened"; }));
    EXPECT_EQ(drv->openInputs(), 1u);
    EXPECT_EQ(drv->openOutputs(), 1u);
    drv->injectShort(1, 0x403E90);
    drv->sync();
    ASSERT_TRUE(WaitFor([&] { return drv->sentShortWords().size() == 2; }));
    EXPECT_EQ(drv->sentShortWords()[1], DWORD{0x403E90}) << "sent while a device was away";
    EXPECT_EQ(drv->sent()[1].device, 2u);

    Form().ButtonStop->Click();
    EXPECT_EQ(Panel(0), "I/O Status: closed");
    EXPECT_EQ(drv->openInputs() + drv->openOutputs(), 0u);
}

TEST_F(Devices, EveryStatusTextFitsItsPanel) {
    StartUp();
    QLabel* panel = Form().StatusBar->Panels()->Items(0)->Widget();
    const QFontMetrics metrics(panel->font());
    for (const char* text :
         {"I/O Status: opened", "I/O Status: closed", "I/O Status: no MIDI", "I/O Status: no input",
          "I/O Status: input gone", "I/O Status: input failed", "I/O Status: no output",
          "I/O Status: output gone", "I/O Status: output failed", "I/O Status: server gone",
          "I/O Status: server stuck"}) {
        EXPECT_LE(metrics.horizontalAdvance(QString::fromUtf8(text)), panel->contentsRect().width())
            << text;
    }
}

TEST_F(Devices, ARefusedOpenReadsFailedAndStopStillCloses) {
    StartUp();
    drv->scriptOutputOpens({MMSYSERR_ALLOCATED});
    Form().ButtonStart->Click();
    EXPECT_EQ(Panel(0), "I/O Status: output failed");
    EXPECT_EQ(drv->openInputs(), 1u);
    Form().ButtonStop->Click();
    EXPECT_EQ(Panel(0), "I/O Status: closed");
    EXPECT_EQ(drv->openInputs() + drv->openOutputs(), 0u);
}

// An open the server did not answer (no driver) is tried again at the next
// listing, even when the device never left it; one the device refused waits
// for the device to come back.
TEST_F(Devices, AnOpenTheServerDidNotAnswerIsTriedAgainAtTheNextListing) {
    struct Case {
        bool input;
        MMRESULT refusal;
        const char* failed;
        const char* after;
    };
    StartUp();
    for (const Case c :
         {Case{true, MMSYSERR_NODRIVER, "I/O Status: input failed", "I/O Status: opened"},
          Case{false, MMSYSERR_NODRIVER, "I/O Status: output failed", "I/O Status: opened"},
          Case{true, MMSYSERR_ALLOCATED, "I/O Status: input failed", "I/O Status: input failed"},
          Case{false, MMSYSERR_ALLOCATED, "I/O Status: output failed",
               "I/O Status: output failed"}}) {
        SCOPED_TRACE(std::string(c.input ? "input " : "output ") + std::to_string(c.refusal));
        if (c.input)
            drv->scriptInputOpens({c.refusal});
        else
            drv->scriptOutputOpens({c.refusal});
        Form().ButtonStart->Click();
        EXPECT_EQ(Panel(0), c.failed);
        const int listed = Form().ComboBoxOut->Items()->Count();
        drv->addOutput("Synth " + std::to_string(listed));  // another device: the lists change
        ASSERT_TRUE(WaitFor([&] { return Form().ComboBoxOut->Items()->Count() == listed + 1; }));
        EXPECT_EQ(Panel(0), c.after);
        EXPECT_EQ(drv->openInputs() + drv->openOutputs(), c.refusal == MMSYSERR_NODRIVER ? 2u : 1u);
        Form().ButtonStop->Click();
        EXPECT_EQ(drv->openInputs() + drv->openOutputs(), 0u);
    }
}

TEST_F(Devices, StoredNamesWinOverTheIndexOrBecomeTheWantedDeviceAndAreWrittenBesideIt) {
    Store({0, 0, 4});
    SaveStoredDeviceNames("Keys B", "Synth Z");  // Synth Z is not plugged in
    StartUp();
    EXPECT_EQ(Form().ComboBoxIn->ItemIndex(), 1);
    EXPECT_EQ(Form().ComboBoxOut->ItemIndex(), -1) << "no selection while the named device is away";
    drv->addOutput("Synth Z", 1);
    ASSERT_TRUE(WaitFor([&] { return Form().ComboBoxOut->ItemIndex() == 1; }));
    Pick(Form().ComboBoxIn, 0);
    drv->removeOutput("Synth Z");
    ASSERT_TRUE(WaitFor([&] { return Form().ComboBoxOut->ItemIndex() == -1; }));
    Window()->close();
    ShutDown();
    EXPECT_EQ(Stored(), (Choices{0, -1, 4}));
    std::string in, out;
    LoadStoredDeviceNames(in, out);
    EXPECT_EQ(in, "Keys A");
    EXPECT_EQ(out, "Synth Z") << "an unplugged choice is forgotten";
}

TEST_F(Devices, AMissingOrWrongTypedNameChangesNothingOfTheIndexes) {
    for (bool wrongType : {false, true}) {
        SCOPED_TRACE(wrongType ? "names stored as numbers" : "no names");
        Store({1, 2, 3});
        if (wrongType) {
            TRegistry r;
            ASSERT_TRUE(r.OpenKey("\\Software\\Oskerund\\Kestivar", false));
            r.WriteInteger("DeviceInName", 0);
            r.WriteInteger("DeviceOutName", 0);
        }
        StartUp();
        EXPECT_EQ(Form().ComboBoxIn->ItemIndex(), 1);
        EXPECT_EQ(Form().ComboBoxOut->ItemIndex(), 2);
        ShutDown();
    }
}

// With no MIDI system at all (no JACK server, no sequencer) Start says so
// rather than that no input was chosen; the stopped state keeps its text.
TEST_F(Devices, WithoutAnyMidiSystemStartSaysNoMidi) {
    mm::installDriver(std::make_shared<mm::NullDriver>());
    StartUp();
    EXPECT_EQ(Form().ComboBoxIn->Items()->Count(), 0);
    EXPECT_EQ(Panel(0), "I/O Status: closed");
    Form().ButtonStart->Click();
    EXPECT_EQ(Panel(0), "I/O Status: no MIDI");
    Form().ButtonStop->Click();
    EXPECT_EQ(Panel(0), "I/O Status: closed");
}
