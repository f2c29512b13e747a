/*
 * Tests TMidiIn against the virtual driver. It covers device listing and port selection, the order
 * of mmsystem calls on open and close, and the unpacking of short messages. It also covers the
 * pool of eight receive buffers, which carry SysEx in 128-byte pieces and are handed back by a
 * worker. Sink gathers what the port raises under a mutex, while the fixture's helpers count and
 * order the driver's logged calls and wait until a given number of buffers has been queued.
 */
#include "VirtualFixture.h"
#include "tests/support/ProgressWait.h"

#include "midi/MidiIn.h"
#include "platform/mmsystem/layer/GlobalMemory.h"

#include <gmock/gmock.h>

#include <mutex>

namespace {

using mm::Api;
using ::testing::ElementsAre;

// Records what the input port raises.
struct Sink {
    // Taken by the handlers, which run on the driver's thread, and by blocks(), so a test can read
    // while blocks are still arriving.
    std::mutex m;
    std::vector<std::array<Byte, 3>> shorts;
    std::vector<std::string> sysex;  // one entry per OnSysEx call
    // Set by Short to the object that raised the event.
    TObject* sender = nullptr;

    void Short(TObject* s, Byte a, Byte b, Byte c) {
        std::lock_guard lock(m);
        sender = s;
        shorts.push_back({a, b, c});
    }
    void SysEx(TObject*, char* data, int size) {
        std::lock_guard lock(m);
        sysex.emplace_back(data, static_cast<std::size_t>(size));
    }
    std::vector<std::string> blocks() {
        std::lock_guard lock(m);
        return sysex;
    }
};

class MidiInTest : public VirtualDriverTest {
  protected:
    // Lists `devices` inputs first, because the port takes its listing when it is constructed, and
    // wires the new port to the shared sink.
    std::unique_ptr<TMidiIn> make(int devices) {
        drv->setInputs(names("In ", devices));
        auto in = std::make_unique<TMidiIn>(nullptr);
        in->SetOnShort(TMidiShortEvent::Bind<&Sink::Short>(&sink));
        in->SetOnSysEx(TMidiSysExEvent::Bind<&Sink::SysEx>(&sink));
        return in;
    }
    std::size_t count(Api api) const { return drv->countCalls(api); }
    // Waits until the hand-back worker has queued `n` buffers in all.
    bool addedBuffers(std::size_t n) {
        // Waits while the number of midiInAddBuffer calls keeps rising, then requires it to equal
        // n exactly, so an add beyond n fails the check.
        return testwait::Until([&] { return count(Api::midiInAddBuffer) >= n; },
                               [&] { return count(Api::midiInAddBuffer); }) &&
               count(Api::midiInAddBuffer) == n;
    }
    // The headers queued so far, in call order.
    std::vector<std::uintptr_t> addedHeaders() const {
        std::vector<std::uintptr_t> v;
        // The argument of each midiInAddBuffer record is the header it queued.
        for (const mm::CallRecord& c : drv->calls())
            if (c.api == Api::midiInAddBuffer) v.push_back(c.arg);
        return v;
    }
    // Builds `size` bytes in all: F0, then size-2 data bytes counting 1, 2, ... modulo 128, then
    // F7. For example, sysexBlock(4) is F0 01 02 F7.
    static std::vector<std::uint8_t> sysexBlock(std::size_t size) {
        std::vector<std::uint8_t> b{0xF0};
        for (std::size_t i = 1; i + 1 < size; ++i) b.push_back(static_cast<std::uint8_t>(i % 128));
        b.push_back(0xF7);
        return b;
    }
    Sink sink;
};

TEST_F(MidiInTest, ListsAtMostTwelveDevicesAndPortAcceptsOnlyListedOnesAndNegatives) {
    struct Case {
        int devices, expectNumDevs, setPort, expectPort;
    };
    // Each case reads {devices, expected NumDevs, SetPort argument, expected Port}. Fifteen
    // devices list as twelve, so port 12 is refused and Port stays 0; a negative port is kept even
    // with no devices.
    for (const Case c : {Case{15, 12, 11, 11}, Case{15, 12, 12, 0}, Case{2, 2, 2, 0},
                         Case{0, 0, 0, 0}, Case{0, 0, -1, -1}, Case{3, 3, -7, -7}}) {
        auto in = make(c.devices);
        EXPECT_EQ(in->NumDevs(), c.expectNumDevs) << c.devices << " devices";
        in->SetPort(c.setPort);
        EXPECT_EQ(in->Port(), c.expectPort)
            << c.devices << " devices, SetPort(" << c.setPort << ")";
        if (c.expectNumDevs > 0) {
            // The last listed entry is named after its index, so with twelve entries entry 11 is
            // "In 11".
            EXPECT_STREQ(in->FDevCaps[c.expectNumDevs - 1].szPname,
                         ("In " + std::to_string(c.expectNumDevs - 1)).c_str());
        }
    }
}

TEST_F(MidiInTest, OpenStartsThenQueuesEightBuffersAndCloseUndoesItInOrder) {
    auto in = make(2);
    in->SetPort(1);
    drv->clearCalls();
    in->SetUsing(true);
    in->SetUsing(true);  // already open: nothing
    EXPECT_TRUE(in->Using());
    EXPECT_EQ(in->OpenResult(), MMSYSERR_NOERROR);
    std::vector<std::string> expected{"midiInOpen", "midiInStart"};
    // Start comes before any buffer is queued, and each of the eight buffers is prepared and then
    // added.
    for (int i = 0; i < 8; ++i) {
        expected.push_back("midiInPrepareHeader");
        expected.push_back("midiInAddBuffer");
    }
    EXPECT_EQ(callNames(), expected);
    // The first logged call, midiInOpen, carries the device index as its argument.
    EXPECT_EQ(drv->calls()[0].arg, 1u) << "opened device 1";

    drv->clearCalls();
    in->SetUsing(false);
    in->SetUsing(false);  // already closed: no call
    // Close stops and resets the device before unpreparing the eight headers and closing the
    // handle.
    expected = {"midiInStop", "midiInReset"};
    for (int i = 0; i < 8; ++i) expected.push_back("midiInUnprepareHeader");
    expected.push_back("midiInClose");
    EXPECT_EQ(callNames(), expected);
    EXPECT_EQ(in->CloseResult(), MMSYSERR_NOERROR);
    for (const auto& c : drv->calls()) EXPECT_EQ(c.result, MMSYSERR_NOERROR) << apiName(c.api);
    EXPECT_EQ(drv->openInputs(), 0u);
}

TEST_F(MidiInTest, ShortMessageIsUnpackedIntoItsThreeBytes) {
    auto in = make(1);
    in->SetUsing(true);
    // A packed word holds the status in its low byte, then the first and second bytes, so 0x644090
    // unpacks to 0x90, 0x40, 0x64.
    drv->injectShort(0, 0x644090);
    drv->injectShort(0, 0x0000F8);
    drv->injectShort(0, 0x0007C5);
    drv->sync();
    EXPECT_THAT(sink.shorts, ElementsAre(std::array<Byte, 3>{0x90, 0x40, 0x64},
                                         std::array<Byte, 3>{0xF8, 0x00, 0x00},
                                         std::array<Byte, 3>{0xC5, 0x07, 0x00}));
    // The sender passed to OnShort is the port itself.
    EXPECT_EQ(sink.sender, in.get());
}

TEST_F(MidiInTest, OnShortIsSilentWhenSwitchedOffOrUnassigned) {
    auto in = make(1);
    in->SetUsing(true);
    // Both ways of silencing, UseShort off and then a cleared handler, raise nothing.
    in->SetUseShort(false);
    drv->injectShort(0, 0x644090);
    drv->sync();
    in->SetUseShort(true);
    in->SetOnShort({});
    drv->injectShort(0, 0x644090);
    drv->sync();
    EXPECT_TRUE(sink.shorts.empty());
}

TEST_F(MidiInTest, LongSysexArrivesAsSeveralBuffersThatAreRecycled) {
    auto in = make(1);
    in->SetUsing(true);
    // The 300 bytes arrive as 128 + 128 + 44, and each of the three filled buffers is queued again
    // after it is reported, giving 8 + 3 adds.
    const auto block = sysexBlock(300);
    drv->injectBytes(0, block);
    drv->sync();
    ASSERT_TRUE(addedBuffers(8 + 3)) << "each returned buffer is queued again";
    const auto got = sink.blocks();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].size(), 128u);
    EXPECT_EQ(got[1].size(), 128u);
    EXPECT_EQ(got[2].size(), 44u);
    EXPECT_EQ(got[0] + got[1] + got[2], std::string(block.begin(), block.end()));
    // Many more blocks than buffers: the pool never runs dry.
    for (int i = 0; i < 20; ++i) {
        drv->injectBytes(0, sysexBlock(20));
        drv->sync();
        ASSERT_TRUE(addedBuffers(8 + 3 + static_cast<std::size_t>(i) + 1));
    }
    // Three pieces of the long block plus the twenty short blocks.
    EXPECT_EQ(sink.blocks().size(), 23u);
}

TEST_F(MidiInTest, BuffersAreRecycledAlsoWithoutAHandler) {
    auto in = make(1);
    in->SetUsing(true);
    // With UseSysEx off, and later with no handler, the filled buffer is still queued again: 8 + 1
    // adds, then 8 + 2.
    in->SetUseSysEx(false);
    drv->injectBytes(0, sysexBlock(10));
    drv->sync();
    ASSERT_TRUE(addedBuffers(9));
    in->SetUseSysEx(true);
    in->SetOnSysEx({});
    drv->injectBytes(0, sysexBlock(10));
    drv->sync();
    ASSERT_TRUE(addedBuffers(10));
    EXPECT_TRUE(sink.blocks().empty());
}

TEST_F(MidiInTest, BuffersReturnedDuringACloseAreNeitherReportedNorQueuedAgain) {
    auto in = make(1);
    in->SetUsing(true);
    // There is no F7, so the buffer is only partly filled when the port closes.
    drv->injectBytes(0, {0xF0, 0x01, 0x02});  // part of a block, still in its buffer
    drv->sync();
    in->SetUsing(false);
    EXPECT_TRUE(sink.blocks().empty());
    std::size_t addsAfterStop = 0;
    bool closing = false;
    // Counts the adds logged after midiInStop; a returned buffer queued again during the close
    // would be counted here.
    for (const auto& c : drv->calls()) {
        if (c.api == Api::midiInStop) closing = true;
        if (closing && c.api == Api::midiInAddBuffer) ++addsAfterStop;
    }
    EXPECT_EQ(addsAfterStop, 0u);
    EXPECT_EQ(in->CloseResult(), MMSYSERR_NOERROR);
}

TEST_F(MidiInTest, LongErrorBufferIsDroppedAndAReopenQueuesAllEight) {
    auto in = make(1);
    in->SetUsing(true);
    const std::vector<std::uintptr_t> queued = addedHeaders();
    ASSERT_EQ(queued.size(), 8u);
    // Starts a block in the first queued buffer, which the driver then returns with an error; the
    // next block fills the second buffer.
    drv->injectBytes(0, {0xF0, 0x01});
    drv->injectSysexError(0);  // the first buffer comes back in error
    const auto block = sysexBlock(10);
    drv->injectBytes(0, block);  // fills the second
    drv->sync();
    // Buffers are handed back in the order they came back: once the second is
    // queued again, a hand-back of the errored one would have come before it.
    ASSERT_TRUE(testwait::Until([&] { return addedHeaders().size() > 8; },
                                [&] { return addedHeaders().size(); }));
    // The eight initial headers plus queued[1] once more, while queued[0] stays out.
    EXPECT_EQ(addedHeaders(),
              (std::vector<std::uintptr_t>{queued[0], queued[1], queued[2], queued[3], queued[4],
                                           queued[5], queued[6], queued[7], queued[1]}))
        << "the errored buffer is not queued again";
    EXPECT_THAT(sink.blocks(), ElementsAre(std::string(block.begin(), block.end())))
        << "the errored buffer is not reported";
    in->SetUsing(false);
    drv->clearCalls();
    // After a reopen, all eight buffers are prepared and queued again, including the one that was
    // dropped.
    in->SetUsing(true);
    EXPECT_EQ(count(Api::midiInAddBuffer), 8u);
    EXPECT_EQ(count(Api::midiInPrepareHeader), 8u);
}

// An open that failed because the device was away, then the open made when
// it comes back, leaves all eight buffers queued as at Start: SysEx arrives.
TEST_F(MidiInTest, AnOpenMadeWhenTheDeviceComesBackQueuesAllEightBuffers) {
    auto in = make(1);
    // The identity of entry 0, used to remove and then re-add the same device.
    const std::string device = in->Identity(0);
    in->SetPort(0);
    // The device is removed and its notice processed before Using is set, so the open fails.
    drv->removeInput(device);
    drv->sync();
    RunQueuedCalls();
    in->SetUsing(true);
    ASSERT_FALSE(in->Opened());
    drv->clearCalls();
    // Re-adding the device runs the reopen through the queued calls, and that reopen must prepare
    // and queue all eight buffers, just as a first open does.
    drv->addInput(device);
    drv->sync();
    RunQueuedCalls();
    ASSERT_TRUE(in->Opened());
    EXPECT_EQ(count(Api::midiInPrepareHeader), 8u);
    EXPECT_EQ(count(Api::midiInAddBuffer), 8u);
    const auto block = sysexBlock(300);
    drv->injectBytes(0, block);
    drv->sync();
    ASSERT_TRUE(addedBuffers(8 + 3)) << "each returned buffer is queued again";
    const auto got = sink.blocks();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0] + got[1] + got[2], std::string(block.begin(), block.end()));
    in->SetUsing(false);
}

TEST_F(MidiInTest, HandBackFromAnEarlierOpenIsDroppedAfterAReopen) {
    auto in = make(1);
    in->SetUsing(true);
    // Reopen while buffers from the first open may still be on their way back.
    for (int i = 0; i < 50; ++i) {
        drv->injectBytes(0, sysexBlock(200));
        in->SetPort(0);
    }
    drv->sync();
    in->SetUsing(false);
    drv->clearCalls();
    in->SetUsing(true);
    drv->injectBytes(0, sysexBlock(300));
    drv->sync();
    // After a clean reopen, exactly three adds follow a 300-byte block, none of them left over
    // from the earlier opens.
    ASSERT_TRUE(addedBuffers(8 + 3));
    in->SetUsing(false);
    EXPECT_EQ(in->CloseResult(), MMSYSERR_NOERROR) << "no buffer left behind in the device";
}

TEST_F(MidiInTest, RefusedOpenLeavesUsingTrueAndRaisesNothing) {
    auto in = make(0);
    // With no device listed, Using is still set even though the open fails, and the open is tried
    // with the stored Port 0.
    in->SetUsing(true);
    EXPECT_TRUE(in->Using());
    EXPECT_EQ(in->OpenResult(), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(drv->calls().front().arg, 0u) << "opened with the stored Port 0";
    drv->injectShort(0, 0x644090);
    drv->sync();
    EXPECT_TRUE(sink.shorts.empty());
    in->SetUsing(false);
    // Closing a port that never opened reports INVALHANDLE and clears Using.
    EXPECT_EQ(in->CloseResult(), MMSYSERR_INVALHANDLE);
    EXPECT_FALSE(in->Using());

    auto busy = make(1);
    // The driver answers the next input open with ALLOCATED; the port reports that result and
    // keeps Using true.
    drv->scriptInputOpens({MMSYSERR_ALLOCATED});
    busy->SetUsing(true);
    EXPECT_TRUE(busy->Using());
    EXPECT_EQ(busy->OpenResult(), MMSYSERR_ALLOCATED);
}

TEST_F(MidiInTest, SettingTheCurrentPortWhileOpenClosesAndReopens) {
    auto in = make(2);
    in->SetUsing(true);
    drv->clearCalls();
    // Setting the port it already has still closes and reopens the device, once each.
    in->SetPort(0);
    EXPECT_EQ(count(Api::midiInClose), 1u);
    EXPECT_EQ(count(Api::midiInOpen), 1u);
    EXPECT_EQ(drv->openInputs(), 1u);
    drv->clearCalls();
    in->SetPort(2);  // not listed: nothing
    EXPECT_TRUE(drv->calls().empty());
    EXPECT_EQ(in->Port(), 0);
}

// Sees each midiInClose and notes how many receive blocks were still alive.
struct CloseWatcher : mm::CallObserver {
    // Stays -1 until a midiInClose is seen.
    int liveAtClose = -1;
    void onCall(const mm::CallRecord& c) noexcept override {
        // Reads how many global blocks are still alive at the moment of the close call.
        if (c.api == Api::midiInClose) liveAtClose = mm::liveGlobalBlocks();
    }
};

TEST_F(MidiInTest, DestroyingAnOpenPortClosesTheDeviceBeforeTheMemoryGoes) {
    const int before = mm::liveGlobalBlocks();
    auto in = make(1);
    in->SetUsing(true);
    // An open port holds two global blocks.
    EXPECT_EQ(mm::liveGlobalBlocks(), before + 2);
    CloseWatcher watcher;
    mm::setCallObserver(&watcher);
    in.reset();
    mm::setCallObserver(drv.get());
    // Both blocks were still alive at midiInClose, so the memory is freed only after the device is
    // closed.
    EXPECT_EQ(watcher.liveAtClose, before + 2);
    EXPECT_EQ(mm::liveGlobalBlocks(), before);
    EXPECT_EQ(drv->openInputs(), 0u);
}

TEST_F(MidiInTest, DestroyingAClosedPortMakesNoCall) {
    auto in = make(1);
    drv->clearCalls();
    in.reset();
    EXPECT_TRUE(drv->calls().empty());
}

TEST_F(MidiInTest, WithoutReceiveMemoryShortMessagesStillFlow) {
    // Makes the next global allocation fail, so the port opens without receive buffers: no adds,
    // SysEx is lost, but short messages still arrive.
    mm::failNextGlobalAllocs(1);
    auto in = make(1);
    in->SetUsing(true);
    EXPECT_EQ(count(Api::midiInAddBuffer), 0u);
    drv->injectShort(0, 0x644090);
    drv->injectBytes(0, sysexBlock(20));
    drv->sync();
    EXPECT_EQ(sink.shorts.size(), 1u);
    EXPECT_TRUE(sink.blocks().empty());
    in->SetUsing(false);
    EXPECT_EQ(in->CloseResult(), MMSYSERR_NOERROR);
}

// Takes the devices away right after they are counted.
struct Vanisher : mm::CallObserver {
    mm::VirtualMidiDriver* drv;
    void onCall(const mm::CallRecord& c) noexcept override {
        // Replaces the three inputs with one as soon as the count call is logged, which happens
        // inside the port's constructor.
        if (c.api == Api::midiInGetNumDevs) drv->setInputs({"Only one"});
    }
};

// The records describe the devices that were counted, and an index opens
// the device listed at it or nothing: never the one standing there now.
TEST_F(MidiInTest, DevicesChangingRightAfterTheCountKeepTheListAndOpenNothingElse) {
    drv->setInputs({"A", "B", "C"});
    Vanisher v;
    v.drv = drv.get();
    // The observer is active only while the port is built, so the change lands right after the
    // port counts the devices.
    mm::setCallObserver(&v);
    TMidiIn in(nullptr);
    mm::setCallObserver(drv.get());
    ASSERT_EQ(in.NumDevs(), 3);
    EXPECT_STREQ(in.FDevCaps[0].szPname, "A");
    EXPECT_STREQ(in.FDevCaps[2].szPname, "C");
    EXPECT_EQ(in.Identity(1), "B");
    // Index 0 listed A, and A is gone, so the open fails instead of opening "Only one".
    in.SetPort(0);
    in.SetUsing(true);
    EXPECT_EQ(in.OpenResult(), MMSYSERR_BADDEVICEID);
    EXPECT_FALSE(in.Opened());
    EXPECT_EQ(drv->openInputs(), 0u);
    in.SetUsing(false);
}

}  // namespace
