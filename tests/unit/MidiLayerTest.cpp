// The MIDI device layer's own rules, through its calls and the virtual driver.
#include "VirtualFixture.h"

#include "platform/mmsystem/HeaderFlags.h"
#include "platform/mmsystem/mmsystem.h"

#include <gmock/gmock.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace {

using ::testing::ElementsAre;

// One callback invocation copied into plain values while the callback runs, so later checks do not
// depend on what the header holds afterwards; bytes and flags stay zero for every message other
// than MIM_LONGDATA.
struct Notice {
    UINT msg;
    DWORD_PTR p1;
    DWORD bytes;  // for MIM_LONGDATA: bytes recorded
    DWORD flags;
    DWORD_PTR p2;  // the time stamp
};

// Passed to midiInOpen as the instance value, which Proc casts back to reach it. The mutex guards
// notices because Proc runs on the driver's side while the test reads through kinds() and take().
struct Collector {
    std::mutex m;
    std::vector<Notice> notices;
    MIDIHDR* addBack = nullptr;  // re-added from inside the callback, which must be refused
    // Written by Proc outside the mutex; the tests read it only after drv->sync() has returned.
    MMRESULT addBackResult = 0;
    HMIDIIN handle = nullptr;

    // For MIM_LONGDATA the byte count and flags are read at delivery time. The optional re-add
    // runs before the notice is recorded, so it happens inside the callback, where the layer has
    // to refuse it.
    static void CALLBACK Proc(HMIDIIN h, UINT msg, DWORD_PTR inst, DWORD_PTR p1, DWORD_PTR p2) {
        auto* self = reinterpret_cast<Collector*>(inst);
        Notice n{msg, p1, 0, 0, p2};
        if (msg == MIM_LONGDATA) {
            auto* hdr = reinterpret_cast<MIDIHDR*>(p1);
            n.bytes = hdr->dwBytesRecorded;
            n.flags = mm::loadFlags(hdr);
            if (self->addBack == hdr)
                self->addBackResult = midiInAddBuffer(h, hdr, sizeof(MIDIHDR));
        }
        std::lock_guard lock(self->m);
        self->notices.push_back(n);
    }
    // Leaves the notices in place, unlike take().
    std::vector<UINT> kinds() {
        std::lock_guard lock(m);
        std::vector<UINT> v;
        for (const Notice& n : notices) v.push_back(n.msg);
        return v;
    }
    // Empties the list while returning it, so each call sees only the notices that arrived since
    // the previous call.
    std::vector<Notice> take() {
        std::lock_guard lock(m);
        return std::exchange(notices, {});
    }
};

class MidiLayerTest : public VirtualDriverTest {
  protected:
    // MIM_OPEN is checked with no sync, so the open notice must already be delivered when
    // midiInOpen returns. It is then discarded so every test starts with an empty list. EXPECT
    // rather than ASSERT lets a failed open still return the handle, which may be null.
    HMIDIIN openIn(Collector& c, UINT device = 0) {
        HMIDIIN h = nullptr;
        EXPECT_EQ(midiInOpen(&h, device, reinterpret_cast<DWORD_PTR>(&Collector::Proc),
                             reinterpret_cast<DWORD_PTR>(&c), CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
        c.handle = h;
        EXPECT_THAT(c.kinds(), ElementsAre(MIM_OPEN));
        c.take();
        return h;
    }
    // The header is zeroed first so no flags are left from an earlier use, and it is prepared
    // before it is added. A failing ASSERT here leaves only this helper; the test goes on.
    void queue(HMIDIIN h, MIDIHDR& hdr, char* data, DWORD size) {
        hdr = MIDIHDR{};
        hdr.lpData = data;
        hdr.dwBufferLength = size;
        ASSERT_EQ(midiInPrepareHeader(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
        ASSERT_EQ(midiInAddBuffer(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
    }
};

// szPname holds 32 chars including the terminator. 29 'a' plus the 3-byte character would fill
// bytes 0..31 and leave no room for the terminator, so the whole character is dropped and 29 'a'
// remain.
TEST_F(MidiLayerTest, NamesAreCutAtCharacterBoundariesAndTerminated) {
    // 29 ASCII bytes, then a 3-byte character that would end past byte 31.
    const std::string longName = std::string(29, 'a') + "\xE2\x82\xAC" + "tail";
    drv->setInputs({"Keyboard", longName, "Trailing   "});
    ASSERT_EQ(midiInGetNumDevs(), 3u);
    MIDIINCAPSA caps;
    // Filling with 0x55 first makes a missing terminator or leftover byte show up in the compared
    // string.
    std::memset(&caps, 0x55, sizeof caps);
    ASSERT_EQ(midiInGetDevCapsA(1, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_STREQ(caps.szPname, std::string(29, 'a').c_str());
    ASSERT_EQ(midiInGetDevCapsA(2, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_STREQ(caps.szPname, "Trailing");
    // Only indexes 0..2 exist for three devices.
    EXPECT_EQ(midiInGetDevCapsA(3, &caps, sizeof caps), MMSYSERR_BADDEVICEID);
    // 40 is less than sizeof(MIDIINCAPSA), so the size check fails before any name is copied.
    EXPECT_EQ(midiInGetDevCapsA(0, &caps, 40), MMSYSERR_INVALPARAM);
}

TEST_F(MidiLayerTest, MapperOpensTheFirstOutputOrAnswersNoDevice) {
    // A non-null starting value makes it visible that the refused open writes null.
    HMIDIOUT h = reinterpret_cast<HMIDIOUT>(1);
    EXPECT_EQ(midiOutOpen(&h, MIDI_MAPPER, 0, 0, CALLBACK_NULL), MIDIERR_NODEVICE);
    EXPECT_EQ(h, nullptr) << "a refused open writes a null handle";
    drv->setOutputs({"Synth A", "Synth B"});
    ASSERT_EQ(midiOutOpen(&h, MIDI_MAPPER, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    ASSERT_EQ(midiOutShortMsg(h, 0x643C90), MMSYSERR_NOERROR);
    // The mapper resolves to output 0, the first listed, and not to "Synth B".
    ASSERT_EQ(drv->sent().size(), 1u);
    EXPECT_EQ(drv->sent()[0].device, 0u);
    EXPECT_EQ(midiOutClose(h), MMSYSERR_NOERROR);
    HMIDIIN in = nullptr;
    EXPECT_EQ(midiInOpen(&in, MIDI_MAPPER, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID)
        << "the input side has no mapper";
}

// A second open after a close must hand out a different value, so the stale first handle is
// rejected rather than reaching the new device. The null handle is rejected on both the output and
// the input side.
TEST_F(MidiLayerTest, ClosedHandlesAnswerInvalidAndAreNeverReused) {
    drv->setOutputs({"Synth"});
    HMIDIOUT first = nullptr, second = nullptr;
    ASSERT_EQ(midiOutOpen(&first, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    ASSERT_EQ(midiOutClose(first), MMSYSERR_NOERROR);
    ASSERT_EQ(midiOutOpen(&second, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    EXPECT_NE(first, second);
    EXPECT_EQ(midiOutShortMsg(first, 0x643C90), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(midiOutClose(first), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(midiOutShortMsg(nullptr, 0x643C90), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(midiInStart(nullptr), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(midiOutClose(second), MMSYSERR_NOERROR);
}

// The packed word is read low byte first and the status sets the length. 0x90 sends three bytes.
// Program change 0xC5 sends two, so the 0x7F in the top byte is ignored. Clock 0xF8 sends one. The
// two refused words send nothing.
TEST_F(MidiLayerTest, ShortMessagesGoOutWithTheLengthTheirStatusGives) {
    drv->setOutputs({"Synth"});
    HMIDIOUT h = nullptr;
    ASSERT_EQ(midiOutOpen(&h, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    EXPECT_EQ(midiOutShortMsg(h, 0x643C90), MMSYSERR_NOERROR);
    EXPECT_EQ(midiOutShortMsg(h, 0x7F07C5), MMSYSERR_NOERROR);  // one data byte
    EXPECT_EQ(midiOutShortMsg(h, 0x0000F8), MMSYSERR_NOERROR);
    EXPECT_EQ(midiOutShortMsg(h, 0x00643C), MMSYSERR_INVALPARAM) << "no status byte";
    EXPECT_EQ(midiOutShortMsg(h, 0x0000F0), MMSYSERR_INVALPARAM) << "SysEx is not short";
    std::vector<std::vector<std::uint8_t>> bytes;
    for (const auto& s : drv->sent()) bytes.push_back(s.bytes);
    EXPECT_THAT(bytes, ElementsAre(ElementsAre(0x90, 0x3C, 0x64), ElementsAre(0xC5, 0x07),
                                   ElementsAre(0xF8)));
    EXPECT_EQ(midiOutClose(h), MMSYSERR_NOERROR);
}

// The header must be prepared before it is sent. While the driver holds the block, the header is
// INQUEUE and not DONE, and both unprepare and close are refused. After release and sync it is
// DONE and both succeed.
TEST_F(MidiLayerTest, LongMessageNeedsPreparingAndHoldsTheCloseUntilDone) {
    drv->setOutputs({"Synth"});
    HMIDIOUT h = nullptr;
    ASSERT_EQ(midiOutOpen(&h, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    char block[] = {'\xF0', 0x7E, 0x01, '\xF7'};
    MIDIHDR hdr{};
    hdr.lpData = block;
    hdr.dwBufferLength = sizeof block;
    EXPECT_EQ(midiOutLongMsg(h, &hdr, sizeof hdr), MIDIERR_UNPREPARED);
    ASSERT_EQ(midiOutPrepareHeader(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
    drv->holdLongs(true);
    ASSERT_EQ(midiOutLongMsg(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
    EXPECT_EQ(mm::loadFlags(&hdr) & (MHDR_INQUEUE | MHDR_DONE), MHDR_INQUEUE);
    EXPECT_EQ(midiOutUnprepareHeader(h, &hdr, sizeof hdr), MIDIERR_STILLPLAYING);
    EXPECT_EQ(midiOutClose(h), MIDIERR_STILLPLAYING);
    drv->releaseLongs();
    drv->sync();
    EXPECT_EQ(mm::loadFlags(&hdr) & (MHDR_INQUEUE | MHDR_DONE), MHDR_DONE);
    EXPECT_EQ(midiOutUnprepareHeader(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
    EXPECT_EQ(midiOutClose(h), MMSYSERR_NOERROR);
    ASSERT_EQ(drv->sent().size(), 1u);
    EXPECT_TRUE(drv->sent()[0].sysex);
    EXPECT_THAT(drv->sent()[0].bytes, ElementsAre(0xF0, 0x7E, 0x01, 0xF7));
}

// Reset returns the held block as DONE without releaseLongs. The filter keeps 3-byte messages
// whose second byte is 123 (All Notes Off) and keys them by status byte, so 16 distinct values
// means every channel. The held SysEx {F0,01,F7} has 0x01 second and is not counted.
TEST_F(MidiLayerTest, ResetGivesBackQueuedBlocksAndSilencesEveryChannel) {
    drv->setOutputs({"Synth"});
    HMIDIOUT h = nullptr;
    ASSERT_EQ(midiOutOpen(&h, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    char block[] = {'\xF0', 0x01, '\xF7'};
    MIDIHDR hdr{};
    hdr.lpData = block;
    hdr.dwBufferLength = sizeof block;
    ASSERT_EQ(midiOutPrepareHeader(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
    drv->holdLongs(true);
    ASSERT_EQ(midiOutLongMsg(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
    ASSERT_EQ(midiOutReset(h), MMSYSERR_NOERROR);
    EXPECT_TRUE(mm::loadFlags(&hdr) & MHDR_DONE);
    std::set<int> silenced;
    for (const auto& s : drv->sent())
        if (s.bytes.size() == 3 && s.bytes[1] == 123) silenced.insert(s.bytes[0]);
    EXPECT_EQ(silenced.size(), 16u) << "All Notes Off on each of the 16 channels";
    EXPECT_EQ(midiOutClose(h), MMSYSERR_NOERROR);
}

// Buffers fill in the order they were queued. The 6 bytes fill hdr[0] with F0 01 02 03, which
// comes back full, and 04 F7 go to hdr[1], which comes back at F7 with 2 bytes. The second block
// finds no buffer and gives no notice.
TEST_F(MidiLayerTest, InputBuffersFillInQueueOrderAndComeBackWhenFullOrEnded) {
    drv->setInputs({"Keys"});
    Collector c;
    HMIDIIN h = openIn(c);
    char data[2][4];
    MIDIHDR hdr[2];
    queue(h, hdr[0], data[0], 4);
    queue(h, hdr[1], data[1], 4);
    ASSERT_EQ(midiInStart(h), MMSYSERR_NOERROR);
    drv->injectBytes(0, {0xF0, 0x01, 0x02, 0x03, 0x04, 0xF7});  // 6 bytes: one full, one ended
    drv->injectBytes(0, {0xF0, 0x05});                          // no buffer left: dropped
    drv->sync();
    const auto n = c.take();
    ASSERT_EQ(n.size(), 2u);
    EXPECT_EQ(n[0].msg, MIM_LONGDATA);
    EXPECT_EQ(n[0].p1, reinterpret_cast<DWORD_PTR>(&hdr[0]));
    EXPECT_EQ(n[0].bytes, 4u);
    // A returned buffer is DONE and still PREPARED, and INQUEUE is cleared.
    EXPECT_EQ(n[0].flags & (MHDR_DONE | MHDR_INQUEUE | MHDR_PREPARED), MHDR_DONE | MHDR_PREPARED);
    EXPECT_EQ(n[1].p1, reinterpret_cast<DWORD_PTR>(&hdr[1]));
    EXPECT_EQ(n[1].bytes, 2u);
    EXPECT_EQ(std::string(data[1], 2), std::string("\x04\xF7", 2));
    EXPECT_EQ(midiInClose(h), MMSYSERR_NOERROR);
}

// Three 8-byte buffers and 3 bytes sent, so nothing is returned: hdr[0] is neither full nor ended.
TEST_F(MidiLayerTest, StopReturnsThePartBufferAndResetReturnsEveryBuffer) {
    drv->setInputs({"Keys"});
    Collector c;
    HMIDIIN h = openIn(c);
    char data[3][8];
    MIDIHDR hdr[3];
    for (int i = 0; i < 3; ++i) queue(h, hdr[i], data[i], 8);
    ASSERT_EQ(midiInStart(h), MMSYSERR_NOERROR);
    drv->injectBytes(0, {0xF0, 0x01, 0x02});
    drv->sync();
    EXPECT_TRUE(c.take().empty());
    // Close and unprepare are both refused while any buffer is still queued.
    EXPECT_EQ(midiInClose(h), MIDIERR_STILLPLAYING) << "buffers are still queued";
    EXPECT_EQ(midiInUnprepareHeader(h, &hdr[2], sizeof(MIDIHDR)), MIDIERR_STILLPLAYING);
    ASSERT_EQ(midiInStop(h), MMSYSERR_NOERROR);
    // No sync is needed: the notice is already there when midiInStop returns. Stop returns only
    // the partly filled hdr[0] and leaves the empty ones queued.
    auto n = c.take();
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].p1, reinterpret_cast<DWORD_PTR>(&hdr[0]));
    EXPECT_EQ(n[0].bytes, 3u);
    // Reset returns the two remaining buffers in queue order, after which every header can be
    // unprepared and the close succeeds.
    ASSERT_EQ(midiInReset(h), MMSYSERR_NOERROR);
    n = c.take();
    ASSERT_EQ(n.size(), 2u);
    EXPECT_EQ(n[0].p1, reinterpret_cast<DWORD_PTR>(&hdr[1]));
    EXPECT_EQ(n[1].p1, reinterpret_cast<DWORD_PTR>(&hdr[2]));
    for (auto& x : hdr) EXPECT_EQ(midiInUnprepareHeader(h, &x, sizeof x), MMSYSERR_NOERROR);
    EXPECT_EQ(midiInClose(h), MMSYSERR_NOERROR);
    EXPECT_EQ(drv->openInputs(), 0u);
}

// Messages injected before start and after stop give no notice. Close adds MIM_CLOSE with p1 0,
// and MIM_OPEN is absent because openIn discarded it.
TEST_F(MidiLayerTest, ShortMessagesFlowOnlyWhileStarted) {
    drv->setInputs({"Keys"});
    Collector c;
    HMIDIIN h = openIn(c);
    drv->injectShort(0, 0x643C90);  // before start: dropped
    drv->sync();
    ASSERT_EQ(midiInStart(h), MMSYSERR_NOERROR);
    drv->injectShort(0, 0x643C93);
    drv->injectShort(0, 0x0007C5);
    drv->sync();
    ASSERT_EQ(midiInStop(h), MMSYSERR_NOERROR);
    drv->injectShort(0, 0x643C90);  // after stop: dropped
    drv->sync();
    ASSERT_EQ(midiInClose(h), MMSYSERR_NOERROR);
    std::vector<std::pair<UINT, DWORD_PTR>> seen;
    for (const Notice& n : c.take()) seen.emplace_back(n.msg, n.p1);
    EXPECT_THAT(seen, ElementsAre(std::pair<UINT, DWORD_PTR>{MIM_DATA, 0x643C93},
                                  std::pair<UINT, DWORD_PTR>{MIM_DATA, 0x0007C5},
                                  std::pair<UINT, DWORD_PTR>{MIM_CLOSE, 0}));
}

// Each message carries the milliseconds since the last midiInStart. The bounds
// come from this test's own clock around the start and the delivery.
TEST_F(MidiLayerTest, ShortMessagesCarryMillisecondsSinceTheLastStart) {
    using Clock = std::chrono::steady_clock;
    using std::chrono::milliseconds;
    drv->setInputs({"Keys"});
    Collector c;
    HMIDIIN h = openIn(c);
    // The stamp must lie between the time that surely passed (from after the start returned to
    // before the send) and the time that could have passed (from before the start to after
    // delivery). Floor and ceil keep whole-millisecond stamps inside. ASSERTs in this lambda leave
    // only the lambda.
    auto stampAfter = [&](milliseconds pause, long long& low, long long& high) {
        const auto beforeStart = Clock::now();
        ASSERT_EQ(midiInStart(h), MMSYSERR_NOERROR);
        const auto afterStart = Clock::now();
        std::this_thread::sleep_for(pause);  // time to pass, not a wait for the driver
        const auto beforeSend = Clock::now();
        drv->injectShort(0, 0x643C93);
        drv->sync();
        const auto afterDelivery = Clock::now();
        ASSERT_EQ(midiInStop(h), MMSYSERR_NOERROR);
        const std::vector<Notice> seen = c.take();
        ASSERT_EQ(seen.size(), 1u);
        ASSERT_EQ(seen[0].msg, static_cast<UINT>(MIM_DATA));
        const auto stamp = static_cast<long long>(seen[0].p2);
        low = std::chrono::floor<milliseconds>(beforeSend - afterStart).count();
        high = std::chrono::ceil<milliseconds>(afterDelivery - beforeStart).count();
        EXPECT_GE(stamp, low);
        EXPECT_LE(stamp, high);
    };
    long long low = 0, high = 0;
    stampAfter(milliseconds(60), low, high);
    // This confirms the 60 ms pause really passed. On the second run with no pause, a stamp still
    // counted from the first start would be at least 60 and above the new high bound.
    EXPECT_GE(low, 60);
    // Started again: counted from the new start, not the first one.
    stampAfter(milliseconds(0), low, high);
    ASSERT_EQ(midiInClose(h), MMSYSERR_NOERROR);
}

// On MIM_LONGDATA, Proc calls midiInAddBuffer on the buffer being returned. The layer refuses with
// MMSYSERR_ERROR and records exactly one violation naming that call.
TEST_F(MidiLayerTest, MidiInCallsFromInsideTheCallbackAreRefusedAndRecorded) {
    drv->setInputs({"Keys"});
    Collector c;
    HMIDIIN h = openIn(c);
    char data[4];
    MIDIHDR hdr;
    queue(h, hdr, data, 4);
    c.addBack = &hdr;
    ASSERT_EQ(midiInStart(h), MMSYSERR_NOERROR);
    drv->injectBytes(0, {0xF0, 0x01, 0xF7});
    drv->sync();
    EXPECT_EQ(c.addBackResult, MMSYSERR_ERROR);
    const auto violations = drv->callbackViolations();
    ASSERT_EQ(violations.size(), 1u);
    EXPECT_EQ(violations[0].api, mm::Api::midiInAddBuffer);
    drv->clearCalls();  // seen and checked here
    EXPECT_EQ(midiInClose(h), MMSYSERR_NOERROR);
}

// Two bytes of a block, then an error: the buffer comes back as MIM_LONGERROR only, with no
// MIM_LONGDATA before it.
TEST_F(MidiLayerTest, SysexErrorReturnsTheBufferAsLongError) {
    drv->setInputs({"Keys"});
    Collector c;
    HMIDIIN h = openIn(c);
    char data[8];
    MIDIHDR hdr;
    queue(h, hdr, data, 8);
    ASSERT_EQ(midiInStart(h), MMSYSERR_NOERROR);
    drv->injectBytes(0, {0xF0, 0x01});
    drv->injectSysexError(0);
    drv->sync();
    EXPECT_THAT(c.kinds(), ElementsAre(MIM_LONGERROR));
    EXPECT_EQ(midiInClose(h), MMSYSERR_NOERROR);
}

}  // namespace
