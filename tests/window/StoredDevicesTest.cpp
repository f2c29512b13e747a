// The stored choices at start-up: a stored device name decides what is
// selected and opened, the index only where no name is stored, and the five
// stored values come from one version of the file.
#include "WindowFixture.h"

#include "platform/registry/UserStore.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Names = std::vector<std::string>;

// What the window shows and runs at one moment.
struct Seen {
    int in, out;              // selected entries
    Names opened;             // opens since the last look, as "midiOutOpen 1"
    std::string io;           // panel 0
    std::string inTo, outTo;  // the devices a note now travels from and to; empty: none
    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
    os << "selected " << s.in << "/" << s.out << ", opened [";
    for (const std::string& o : s.opened) os << o << ";";
    return os << "], [" << s.io << "], route " << s.inTo << " -> " << s.outTo;
}

}  // namespace

class StoredDevices : public WindowTest {
  protected:
    // What is selected, what was opened since the last look, what panel 0
    // says, and where a note from each input goes.
    Seen Look() {
        Seen s{
            Form().ComboBoxIn->ItemIndex(), Form().ComboBoxOut->ItemIndex(), {}, Panel(0), {}, {}};
        for (const std::string& c : PortCalls())
            if (c.find("Open") != std::string::npos) s.opened.push_back(c);
        ClearCalls();
        const Names inputs = drv->inputNames();
        // The driver tells a sent message's device by its place when opened.
        if (std::any_of(s.opened.begin(), s.opened.end(),
                        [](const std::string& c) { return c.starts_with("midiOutOpen"); }))
            FOutputsAtOpen = drv->outputNames();
        const Names& outputs = FOutputsAtOpen;
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            drv->clearSent();
            drv->injectShort(i, 0x403C90);
            drv->sync();
            const auto sent = drv->sent();
            if (sent.empty()) continue;
            s.inTo = inputs[i];
            s.outTo = sent[0].device < outputs.size() ? outputs[sent[0].device] : "?";
        }
        return s;
    }
    void TearDown() override {
        FOutputsAtOpen.clear();
        WindowTest::TearDown();
    }

  private:
    Names FOutputsAtOpen;  // the outputs as they were at the last open of one
};

// Each row: what is stored, the device that arrives after Start, and what the
// window shows and runs before and after the arrival. Inputs "Keys A", "Keys
// B"; outputs "Synth A", "Synth B", "Synth C".
TEST_F(StoredDevices, AStoredNameDecidesAndTheIndexOnlyWithoutOne) {
    struct Row {
        const char* name;
        Choices stored;
        const char* nameIn;  // null: no names in the file
        const char* nameOut;
        bool arrivesAsInput;
        const char* arrives;  // added at position 1 while running
        Seen before, after;
    };
    const Row rows[] = {
        {"names stored and found",
         {0, 0, 0},
         "Keys B",
         "Synth C",
         false,
         "Synth D",
         {1, 2, {"midiInOpen 1", "midiOutOpen 2"}, "I/O Status: opened", "Keys B", "Synth C"},
         {1, 3, {}, "I/O Status: opened", "Keys B", "Synth C"}},
        {"output name stored and away, then arriving",
         {0, 0, 0},
         "Keys A",
         "Synth Z",
         false,
         "Synth Z",
         {0, -1, {"midiInOpen 0"}, "I/O Status: output gone", "", ""},
         {0, 1, {"midiOutOpen 1"}, "I/O Status: opened", "Keys A", "Synth Z"}},
        {"input name stored and away, then arriving",
         {1, 1, 0},
         "Keys Z",
         "Synth B",
         true,
         "Keys Z",
         {-1, 1, {"midiOutOpen 1"}, "I/O Status: input gone", "", ""},
         {1, 1, {"midiInOpen 1"}, "I/O Status: opened", "Keys Z", "Synth B"}},
        {"no names, indexes valid",
         {1, 2, 0},
         nullptr,
         nullptr,
         false,
         "Synth D",
         {1, 2, {"midiInOpen 1", "midiOutOpen 2"}, "I/O Status: opened", "Keys B", "Synth C"},
         {1, 3, {}, "I/O Status: opened", "Keys B", "Synth C"}},
        {"no names, input index out of range",
         {5, 1, 0},
         nullptr,
         nullptr,
         true,
         "Keys C",
         {-1, 1, {"midiInOpen -1", "midiOutOpen 1"}, "I/O Status: no input", "", ""},
         {-1, 1, {}, "I/O Status: no input", "", ""}},
        // -1 on the output side is the default output, as before names were
        // stored: its first device.
        {"no names, output index out of range",
         {0, 7, 0},
         nullptr,
         nullptr,
         false,
         "Synth D",
         {0, -1, {"midiInOpen 0", "midiOutOpen -1"}, "I/O Status: opened", "Keys A", "Synth A"},
         {0, -1, {}, "I/O Status: opened", "Keys A", "Synth A"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        drv->setInputs({"Keys A", "Keys B"});
        drv->setOutputs({"Synth A", "Synth B", "Synth C"});
        std::filesystem::remove_all(ConfigDir());
        if (r.nameIn)
            SaveStoredChoices(r.stored[0], r.stored[1], r.stored[2], r.nameIn, r.nameOut);
        else
            Store(r.stored);
        StartUp();
        ClearCalls();
        Form().ButtonStart->Click();
        EXPECT_EQ(Look(), r.before);

        const int listed =
            (r.arrivesAsInput ? Form().ComboBoxIn : Form().ComboBoxOut)->Items()->Count();
        if (r.arrivesAsInput)
            drv->addInput(r.arrives, 1);
        else
            drv->addOutput(r.arrives, 1);
        ASSERT_TRUE(WaitFor([&] {
            return (r.arrivesAsInput ? Form().ComboBoxIn : Form().ComboBoxOut)->Items()->Count() ==
                   listed + 1;
        }));
        EXPECT_EQ(Look(), r.after);
        Form().ButtonStop->Click();
        ShutDown();
    }
}

// Stopped, a stored device that is away shows no selection; when it comes it
// is selected, and Start opens it.
TEST_F(StoredDevices, AStoredDeviceThatComesWhileStoppedIsSelectedAndStartOpensIt) {
    SaveStoredChoices(0, 2, 0, "Keys A", "Synth Z");
    StartUp();
    EXPECT_EQ(Form().ComboBoxOut->ItemIndex(), -1);
    EXPECT_EQ(Panel(0), "I/O Status: closed");
    drv->addOutput("Synth Z");
    ASSERT_TRUE(WaitFor([&] { return Form().ComboBoxOut->Items()->Count() == 4; }));
    EXPECT_EQ(Form().ComboBoxOut->ItemIndex(), 3);
    EXPECT_EQ(Panel(0), "I/O Status: closed");
    ClearCalls();
    Form().ButtonStart->Click();
    EXPECT_EQ(
        Look(),
        (Seen{0, 3, {"midiInOpen 0", "midiOutOpen 3"}, "I/O Status: opened", "Keys A", "Synth Z"}));
}

// Another program saves a whole other set while the window reads its own:
// what the window shows is one set, never the numbers of one and the names
// of the other.
TEST_F(StoredDevices, TheStoredChoicesComeFromOneVersionOfTheFile) {
    SaveStoredChoices(1, 2, 3, "Keys B", "Synth C");
    bool saved = false;
    kestivar::registry::SetAfterReadHook([&] {
        if (saved) return;
        saved = true;  // before the save, which reads the file too
        SaveStoredChoices(0, 0, 9, "Keys A", "Synth A");
    });
    StartUp();
    kestivar::registry::SetAfterReadHook({});
    ASSERT_TRUE(saved);
    const std::vector<int> selected{Form().ComboBoxIn->ItemIndex(), Form().ComboBoxOut->ItemIndex(),
                                    Form().ComboBoxChn->ItemIndex()};
    EXPECT_TRUE(selected == (std::vector<int>{1, 2, 3}) || selected == (std::vector<int>{0, 0, 9}))
        << selected[0] << " " << selected[1] << " " << selected[2];
}

// Started with no device listed (no MIDI service yet) and no names stored:
// when the devices are first listed, the stored indexes select, as they do
// at a start-up with the devices there; a stored name waits for its device.
TEST_F(StoredDevices, WithNoDeviceListedAtStartUpTheStoredChoiceSelectsWhenDevicesCome) {
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "names stored" : "no names");
        std::filesystem::remove_all(ConfigDir());
        if (named)
            SaveStoredChoices(0, 0, 0, "Keys B", "Synth Z");
        else
            Store({1, 1, 0});
        drv->setInputs({});
        drv->setOutputs({});
        StartUp();
        EXPECT_EQ(Form().ComboBoxIn->ItemIndex(), -1);
        EXPECT_EQ(Form().ComboBoxOut->ItemIndex(), -1);
        // One device at a time, as a server's ports come: the index selects
        // once a listing holds it.
        drv->addInput("Keys A");
        drv->addOutput("Synth A");
        ASSERT_TRUE(WaitFor([&] {
            return Form().ComboBoxIn->Items()->Count() == 1 &&
                   Form().ComboBoxOut->Items()->Count() == 1;
        }));
        EXPECT_EQ(Form().ComboBoxIn->ItemIndex(), -1);
        drv->addInput("Keys B");
        drv->addOutput("Synth B");
        ASSERT_TRUE(WaitFor([&] {
            return Form().ComboBoxIn->Items()->Count() == 2 &&
                   Form().ComboBoxOut->Items()->Count() == 2;
        }));
        EXPECT_EQ(Form().ComboBoxIn->ItemIndex(), 1);
        EXPECT_EQ(Form().ComboBoxOut->ItemIndex(), named ? -1 : 1);
        ClearCalls();
        Form().ButtonStart->Click();
        EXPECT_EQ(Look(), named ? (Seen{1, -1, {"midiInOpen 1"}, "I/O Status: output gone", "", ""})
                                : (Seen{1,
                                        1,
                                        {"midiInOpen 1", "midiOutOpen 1"},
                                        "I/O Status: opened",
                                        "Keys B",
                                        "Synth B"}));
        Form().ButtonStop->Click();
        ShutDown();
    }
}
