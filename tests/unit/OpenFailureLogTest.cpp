// A failed open says why on standard error: one line naming the device and
// the backend's reason, at most once a second for the same device.
#include "VirtualFixture.h"

#include "midi/MidiOut.h"
#include "platform/mmsystem/layer/OpenFailureLog.h"
#include "platform/vcl/Classes.h"
#include "tests/support/ProgressWait.h"
#include "tests/support/StderrCapture.h"

#include <chrono>
#include <functional>
#include <thread>

namespace {

using namespace std::chrono_literals;

using Lines = std::vector<std::string>;

class OpenFailureLines : public VirtualDriverTest {
  protected:
    void SetUp() override {
        VirtualDriverTest::SetUp();
        drv->setInputs({"Keys Q", "Keys Gone"});
        drv->setOutputs({"Synth Q", "Synth P"});
        midiInGetNumDevs();  // the lists the indexes below name
        midiOutGetNumDevs();
    }
    static MMRESULT OpenIn(UINT id) {
        HMIDIIN h = nullptr;
        const MMRESULT r = midiInOpen(&h, id, 0, 0, CALLBACK_NULL);
        if (r == MMSYSERR_NOERROR) midiInClose(h);
        return r;
    }
    static MMRESULT OpenOut(UINT id) {
        HMIDIOUT h = nullptr;
        const MMRESULT r = midiOutOpen(&h, id, 0, 0, CALLBACK_NULL);
        if (r == MMSYSERR_NOERROR) midiOutClose(h);
        return r;
    }
};

}  // namespace

// Each row opens once, with each device at most once in the whole table, so
// no line is held back.
TEST_F(OpenFailureLines, EachFailedOpenWritesOneLineNamingTheDeviceAndTheReason) {
    struct Row {
        const char* name;
        std::function<MMRESULT()> open;
        MMRESULT result;
        Lines lines;
    };
    const Row rows[] = {
        {"an output the driver refused",
         [&] {
             drv->scriptOutputOpens({MMSYSERR_ALLOCATED});
             return OpenOut(0);
         },
         MMSYSERR_ALLOCATED,
         {"kestivar: cannot open MIDI output \"Synth Q\": refused as the test scripted (4)"}},
        {"an input the driver refused",
         [&] {
             drv->scriptInputOpens({MMSYSERR_NODRIVER});
             return OpenIn(0);
         },
         MMSYSERR_NODRIVER,
         {"kestivar: cannot open MIDI input \"Keys Q\": refused as the test scripted (6)"}},
        {"a listed input that has gone since",
         [&] {
             drv->removeInput("Keys Gone");
             drv->sync();
             return OpenIn(1);
         },
         MMSYSERR_BADDEVICEID,
         {"kestivar: cannot open MIDI input \"Keys Gone\": it is no longer there"}},
        {"an output number beyond the list",
         [] { return OpenOut(7); },
         MMSYSERR_BADDEVICEID,
         {"kestivar: cannot open MIDI output number 7: no device is listed at that number"}},
        {"no input chosen: the user's choice, no line",
         [] { return OpenIn(MIDI_MAPPER); },
         MMSYSERR_BADDEVICEID,
         {}},
        {"an open that succeeds", [] { return OpenOut(1); }, MMSYSERR_NOERROR, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        StderrCapture err;
        EXPECT_EQ(r.open(), r.result);
        EXPECT_EQ(err.Lines(), r.lines);
    }
}

// A port whose device came back and refused the automatic reopen says so
// too.
TEST_F(OpenFailureLines, AFailedAutomaticReopenWritesALine) {
    TMidiOut out(nullptr);
    out.SetPort(1);  // Synth P
    out.SetUsing(true);
    ASSERT_TRUE(out.Opened());
    drv->removeOutput("Synth P");
    ASSERT_TRUE(testwait::Until([&] {
        RunQueuedCalls();
        return !out.Opened();
    }));
    StderrCapture err;
    drv->scriptOutputOpens({MMSYSERR_ALLOCATED});
    drv->addOutput("Synth P");
    ASSERT_TRUE(testwait::Until([&] {
        RunQueuedCalls();
        return out.NumDevs() == 2;
    }));
    EXPECT_FALSE(out.Opened());
    EXPECT_EQ(err.Lines(), (Lines{"kestivar: cannot open MIDI output \"Synth P\": refused as the "
                                  "test scripted (4)"}));
    out.SetUsing(false);
}

// Failures of one device within a second give one line; the next line after
// the second says how many were held back. Another device has its own pace.
TEST_F(OpenFailureLines, AtMostOneLineASecondForTheSameDevice) {
    // Devices of their own: the process's log keeps the pace of every other.
    drv->setInputs({"Keys Pace"});
    drv->setOutputs({"Synth Pace"});
    midiInGetNumDevs();
    midiOutGetNumDevs();
    StderrCapture err;
    const auto begin = std::chrono::steady_clock::now();
    drv->scriptOutputOpens({MMSYSERR_ALLOCATED, MMSYSERR_ALLOCATED, MMSYSERR_ALLOCATED});
    EXPECT_EQ(OpenOut(0), MMSYSERR_ALLOCATED);
    EXPECT_EQ(OpenOut(0), MMSYSERR_ALLOCATED);
    drv->scriptInputOpens({MMSYSERR_ALLOCATED});
    EXPECT_EQ(OpenIn(0), MMSYSERR_ALLOCATED);
    EXPECT_EQ(OpenOut(0), MMSYSERR_ALLOCATED);
    const bool withinASecond = std::chrono::steady_clock::now() - begin < 1s;
    if (withinASecond) {
        EXPECT_EQ(err.Lines(),
                  (Lines{"kestivar: cannot open MIDI output \"Synth Pace\": refused as the test "
                         "scripted (4)",
                         "kestivar: cannot open MIDI input \"Keys Pace\": refused as the test "
                         "scripted (4)"}));
    }
    std::this_thread::sleep_for(1100ms);  // the pace itself is what is tested
    drv->scriptOutputOpens({MMSYSERR_ALLOCATED});
    EXPECT_EQ(OpenOut(0), MMSYSERR_ALLOCATED);
    const Lines lines = err.Lines();
    ASSERT_FALSE(lines.empty());
    if (withinASecond) {
        EXPECT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines.back(),
                  "kestivar: cannot open MIDI output \"Synth Pace\": refused as the test scripted "
                  "(4) (2 more since the last line)");
    }
}

// The pace on a clock of the test's own: the boundary, the count of held
// lines, the words for a result without a reason, devices apart.
TEST(OpenFailureLog, PacesEachDeviceToOneLineASecondAndCountsWhatItHeldBack) {
    using Clock = mm::OpenFailureLog::Clock;
    Clock::time_point now{};
    Lines written;
    mm::OpenFailureLog log([&](const std::string& line) { written.push_back(line); },
                           [&] { return now; });
    struct Step {
        std::chrono::milliseconds at;
        const char* device;
        MMRESULT result;
        const char* reason;
        const char* line;  // null: held back
    };
    const Step steps[] = {
        {0ms, "MIDI output \"a\"", MMSYSERR_NODRIVER, "",
         "kestivar: cannot open MIDI output \"a\": the MIDI service does not answer\n"},
        {10ms, "MIDI output \"a\"", MMSYSERR_NODRIVER, "", nullptr},
        {10ms, "MIDI input \"a\"", MMSYSERR_BADDEVICEID, "",
         "kestivar: cannot open MIDI input \"a\": the device is not there\n"},
        {999ms, "MIDI output \"a\"", MMSYSERR_ALLOCATED, "why", nullptr},
        {1000ms, "MIDI output \"a\"", MMSYSERR_ALLOCATED, "jack_connect answered -1",
         "kestivar: cannot open MIDI output \"a\": jack_connect answered -1 (2 more since the "
         "last line)\n"},
        {1500ms, "MIDI output \"a\"", MMSYSERR_ALLOCATED, "why", nullptr},
        {3000ms, "MIDI output \"a\"", 99, "",
         "kestivar: cannot open MIDI output \"a\": error 99 (1 more since the last line)\n"},
        {5000ms, "MIDI output \"a\"", MMSYSERR_NOMEM, "",
         "kestivar: cannot open MIDI output \"a\": out of memory\n"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.at.count()) + " ms, " + s.device);
        now = Clock::time_point{} + s.at;
        written.clear();
        log.failed(s.device, s.result, s.reason);
        EXPECT_EQ(written, s.line ? Lines{s.line} : Lines{});
    }
}
