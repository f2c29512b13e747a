/*
 * Drives TMidiOut against the virtual driver and checks the layer calls it makes, the results it
 * keeps and the bytes that reach the device. Each test builds a fresh object through make, which
 * sets the output list first. SetPort and SetUsing decide when midiOutOpen and midiOutClose are
 * called. Put and Reset reach the device only while open, and SysEx returns only after the device
 * has finished with the block.
 */
#include "VirtualFixture.h"
#include "tests/support/ProgressWait.h"

#include "midi/MidiOut.h"

#include <gmock/gmock.h>

#include <atomic>
#include <future>

namespace {

using mm::Api;
using ::testing::ElementsAre;

// The output list is set before construction, and the constructor gets nullptr.
class MidiOutTest : public VirtualDriverTest {
  protected:
    std::unique_ptr<TMidiOut> make(int devices) {
        drv->setOutputs(names("Out ", devices));
        return std::make_unique<TMidiOut>(nullptr);
    }
    std::size_t count(Api api) const { return drv->countCalls(api); }
};

// With 15 outputs, NumDevs reports 12. SetPort(11), the last listed index, is kept. SetPort(12) is
// refused and Port stays at 0. -1 is accepted even with no outputs.
TEST_F(MidiOutTest, ListsAtMostTwelveDevicesAndPortAcceptsOnlyListedOnesAndNegatives) {
    struct Case {
        int devices, expectNumDevs, setPort, expectPort;
    };
    for (const Case c :
         {Case{15, 12, 11, 11}, Case{15, 12, 12, 0}, Case{0, 0, 0, 0}, Case{0, 0, -1, -1}}) {
        auto out = make(c.devices);
        EXPECT_EQ(out->NumDevs(), c.expectNumDevs);
        out->SetPort(c.setPort);
        EXPECT_EQ(out->Port(), c.expectPort)
            << c.devices << " devices, SetPort(" << c.setPort << ")";
    }
}

// Port -1 opens MIDI_MAPPER. With no outputs the open fails with MIDIERR_NODEVICE, yet Using is
// true. With two outputs, data goes to device 0.
TEST_F(MidiOutTest, MinusOneOpensTheMapper) {
    auto none = make(0);
    none->SetPort(-1);
    none->SetUsing(true);
    EXPECT_EQ(drv->calls().back().api, Api::midiOutOpen);
    EXPECT_EQ(drv->calls().back().arg, MIDI_MAPPER);
    EXPECT_EQ(none->OpenResult(), MIDIERR_NODEVICE);
    EXPECT_TRUE(none->Using()) << "Using reads true after any attempt to open";

    auto two = make(2);
    two->SetPort(-1);
    two->SetUsing(true);
    EXPECT_EQ(two->OpenResult(), MMSYSERR_NOERROR);
    two->Put(0x90, 0x3C, 0x64);
    ASSERT_EQ(drv->sent().size(), 1u);
    EXPECT_EQ(drv->sent()[0].device, 0u);
}

// Packing is status | data1<<8 | data2<<16, so 0x90,0x3C,0x64 becomes 0x00643C90 and 0x91,0,0
// becomes 0x91. A Put before opening or after closing makes no call.
TEST_F(MidiOutTest, PutPacksTheThreeBytesLowestFirst) {
    auto out = make(1);
    out->Put(0x90, 0x3C, 0x64);  // closed: nothing
    out->SetUsing(true);
    out->Put(0x90, 0x3C, 0x64);
    out->Put(0x91, 0x00, 0x00);
    out->Put(0xB0, 0x07, 0x7F);
    out->SetUsing(false);
    out->Put(0x90, 0x3C, 0x64);  // closed again: nothing
    std::vector<std::uintptr_t> words;
    for (const auto& c : drv->calls())
        if (c.api == Api::midiOutShortMsg) words.push_back(c.arg);
    EXPECT_THAT(words, ElementsAre(0x00643C90u, 0x00000091u, 0x007F07B0u));
}

// SetUsing(false) on a closed port calls nothing, and a second SetUsing(true) does not reopen.
// Setting the same port while open closes and reopens it, which makes 1 close and 2 opens.
TEST_F(MidiOutTest, UsingTwiceOpensOnceAndClosingAClosedPortCallsNothing) {
    auto out = make(1);
    out->SetUsing(false);
    EXPECT_EQ(count(Api::midiOutClose), 0u);
    out->SetUsing(true);
    out->SetUsing(true);
    EXPECT_EQ(count(Api::midiOutOpen), 1u);
    out->SetPort(0);  // the current port, while open: closed and opened again
    EXPECT_EQ(count(Api::midiOutClose), 1u);
    EXPECT_EQ(count(Api::midiOutOpen), 2u);
    EXPECT_TRUE(out->Using());
}

// A failed open keeps MMSYSERR_ALLOCATED and leaves Using true. Put and SetUsing(false) still
// reach the layer with the null handle. The close is called once and its MMSYSERR_INVALHANDLE is
// kept in CloseResult.
TEST_F(MidiOutTest, FailedOpenLeavesUsingTrueWithTheErrorKept) {
    auto out = make(1);
    drv->scriptOutputOpens({MMSYSERR_ALLOCATED});
    out->SetUsing(true);
    EXPECT_TRUE(out->Using());
    EXPECT_EQ(out->OpenResult(), MMSYSERR_ALLOCATED);
    out->Put(0x90, 0x3C, 0x64);  // reaches the layer with the null handle, which refuses it
    EXPECT_TRUE(drv->sent().empty());
    out->SetUsing(false);
    EXPECT_EQ(out->CloseResult(), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(count(Api::midiOutClose), 1u);
}

// Three MIDIERR_STILLPLAYING answers are each retried, and the fourth close succeeds: 4 calls in
// all and no output left open.
TEST_F(MidiOutTest, CloseIsRetriedWhileTheDeviceIsStillPlaying) {
    auto out = make(1);
    out->SetUsing(true);
    drv->scriptOutputCloses(
        {MIDIERR_STILLPLAYING, MIDIERR_STILLPLAYING, MIDIERR_STILLPLAYING, MMSYSERR_NOERROR});
    out->SetUsing(false);
    EXPECT_EQ(count(Api::midiOutClose), 4u);
    EXPECT_EQ(out->CloseResult(), MMSYSERR_NOERROR);
    EXPECT_EQ(drv->openOutputs(), 0u);
}

// Lengths of 2, 0 and -5 prepare nothing. The 5-byte block is sent from another thread while the
// driver holds it. The 50 ms pause gives an early return time to show. The last recorded call, the
// unprepare, succeeds only because it comes after the device finished.
TEST_F(MidiOutTest, SysexReturnsOnlyOnceTheDeviceIsDoneAndUnpreparesFirst) {
    auto out = make(1);
    out->SetUsing(true);
    char tiny[] = {'\xF0', '\xF7'};
    out->SysEx(tiny, 2);
    out->SysEx(tiny, 0);
    out->SysEx(tiny, -5);
    EXPECT_EQ(count(Api::midiOutPrepareHeader), 0u) << "2 bytes or fewer are not sent";

    char block[] = {'\xF0', 0x43, 0x10, 0x4C, '\xF7'};
    drv->holdLongs(true);
    std::atomic<bool> returned{false};
    auto done = std::async(std::launch::async, [&] {
        out->SysEx(block, sizeof block);
        returned = true;
    });
    // The device holds the block from midiOutLongMsg on; the sender must not
    // come back before it is released.
    ASSERT_TRUE(testwait::Until([&] { return count(Api::midiOutLongMsg) == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned) << "returned before the device finished";
    drv->releaseLongs();
    ASSERT_TRUE(testwait::Until([&] { return returned.load(); })) << "still waiting after release";
    EXPECT_EQ(
        callNames({Api::midiOutPrepareHeader, Api::midiOutLongMsg, Api::midiOutUnprepareHeader}),
        (std::vector<std::string>{"midiOutPrepareHeader", "midiOutLongMsg",
                                  "midiOutUnprepareHeader"}));
    EXPECT_EQ(drv->calls().back().result, MMSYSERR_NOERROR);
    ASSERT_EQ(drv->sent().size(), 1u);
    EXPECT_THAT(drv->sent()[0].bytes, ElementsAre(0xF0, 0x43, 0x10, 0x4C, 0xF7));
}

// The future's destructor waits for the task, so a SysEx that hung on the failed handle would hang
// the test. Until reports the failure first.
TEST_F(MidiOutTest, SysexRefusedByTheDeviceReturnsAtOnce) {
    auto out = make(1);
    drv->scriptOutputOpens({MMSYSERR_ALLOCATED});
    out->SetUsing(true);  // open failed: the handle is null
    char block[] = {'\xF0', 0x01, '\xF7'};
    std::atomic<bool> returned{false};
    auto done = std::async(std::launch::async, [&] {
        out->SysEx(block, sizeof block);
        returned = true;
    });
    EXPECT_TRUE(testwait::Until([&] { return returned.load(); })) << "still waiting";
}

// Reset before opening makes no layer call.
TEST_F(MidiOutTest, ResetReachesTheDeviceOnlyWhileOpen) {
    auto out = make(1);
    out->Reset();
    EXPECT_EQ(count(Api::midiOutReset), 0u);
    out->SetUsing(true);
    out->Reset();
    EXPECT_EQ(count(Api::midiOutReset), 1u);
}

// clearCalls drops the calls made while building the object, so destroying a closed port must
// record nothing at all. An open port is closed once and no output stays open.
TEST_F(MidiOutTest, DestructionClosesAnOpenPortAndLeavesAClosedOneAlone) {
    auto closed = make(1);
    drv->clearCalls();
    closed.reset();
    EXPECT_TRUE(drv->calls().empty());
    auto open = make(1);
    open->SetUsing(true);
    open.reset();
    EXPECT_EQ(count(Api::midiOutClose), 1u);
    EXPECT_EQ(drv->openOutputs(), 0u);
}

}  // namespace
