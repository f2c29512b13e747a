// Start and Stop cycled while a stream of short messages and SysEx blocks
// arrives: nothing crashes or deadlocks, the input port never has more than
// its eight receive buffers out, every buffer is recycled or dropped by the
// rules, and no midiIn call is made from inside the input callback.
#include "VirtualFixture.h"

#include "tests/support/ForwardingHost.h"

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace {

using mm::Api;

// Tracks the receive buffers handed to the input device.
class BufferWatch : public mm::CallObserver {
  public:
    explicit BufferWatch(mm::VirtualMidiDriver& d) : FDriver(d) {}
    void onCall(const mm::CallRecord& c) noexcept override {
        FDriver.onCall(c);
        std::lock_guard lock(FMutex);
        if (c.fromInputCallback && c.api <= Api::midiInAddBuffer) ++FViolations;
        if (c.api == Api::midiInAddBuffer) {
            ++FAdds[c.result];
            if (c.result == MMSYSERR_NOERROR) FHeaders.insert(c.arg);
        }
        if (c.api == Api::midiInClose) ++FCloses[c.result];
    }
    std::map<MMRESULT, int> adds() {
        std::lock_guard lock(FMutex);
        return FAdds;
    }
    std::map<MMRESULT, int> closes() {
        std::lock_guard lock(FMutex);
        return FCloses;
    }
    int violations() {
        std::lock_guard lock(FMutex);
        return FViolations;
    }
    std::size_t distinctHeaders() {
        std::lock_guard lock(FMutex);
        return FHeaders.size();
    }

  private:
    mm::VirtualMidiDriver& FDriver;
    std::mutex FMutex;
    std::map<MMRESULT, int> FAdds, FCloses;
    std::set<std::uintptr_t> FHeaders;
    int FViolations = 0;
};

class StartStopStressTest : public VirtualDriverTest {};

TEST_F(StartStopStressTest, TwoThousandCyclesUnderAStreamOfMessagesAndSysex) {
    drv->setInputs({"Keys"});
    drv->setOutputs({"Synth"});
    drv->setRecordSends(false);
    BufferWatch watch(*drv);
    mm::setCallObserver(&watch);
    drv->setRecordCalls(false);  // the watch counts; the log would grow without bound

    // What the SysEx handler saw, on the driver's thread.
    struct Blocks {
        void SysEx(TObject*, char*, int size) {
            if (size < 0 || size > TMidiIn::SysExBufferSize) ++FBadSizes;
            ++FBlocks;
        }
        std::atomic<int> FBadSizes{0};
        std::atomic<long> FBlocks{0};
    } blocks;
    TForwardingHost window;
    window.FChannel.store(3);
    window.MidiIn->SetOnSysEx(TMidiSysExEvent::Bind<&Blocks::SysEx>(&blocks));

    std::atomic<bool> streaming{true};
    std::vector<std::uint8_t> stream{0x90, 0x3C, 0x64, 0xF8, 0xE0, 0x00, 0x40};
    stream.push_back(0xF0);
    for (int i = 0; i < 300; ++i) stream.push_back(static_cast<std::uint8_t>(i & 0x7F));
    stream.push_back(0xF7);
    stream.insert(stream.end(), {0x80, 0x3C, 0x00, 0xF0, 0x01, 0x02});  // a block left open
    std::thread feeder([&] {
        while (streaming) {
            drv->injectRepeated(0, stream, 4);
            drv->sync();
        }
    });

    for (int cycle = 0; cycle < 2000; ++cycle) {
        window.MidiIn->SetPort(0);
        window.MidiIn->SetUsing(true);
        window.MidiOut->SetUsing(true);
        if (cycle % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        window.MidiIn->SetUsing(false);
        window.MidiOut->SetUsing(false);
        ASSERT_EQ(window.MidiIn->CloseResult(), MMSYSERR_NOERROR) << "cycle " << cycle;
        ASSERT_EQ(window.MidiOut->CloseResult(), MMSYSERR_NOERROR) << "cycle " << cycle;
    }
    streaming = false;
    feeder.join();
    drv->sync();
    mm::setCallObserver(drv.get());

    const auto adds = watch.adds();
    EXPECT_EQ(adds.size(), 1u) << "every buffer handed to the device was accepted";
    EXPECT_GE(adds.at(MMSYSERR_NOERROR), 2000 * 8);
    EXPECT_EQ(watch.distinctHeaders(), 8u) << "only the port's eight buffers ever went out";
    EXPECT_EQ(watch.closes(), (std::map<MMRESULT, int>{{MMSYSERR_NOERROR, 2000}}));
    EXPECT_EQ(watch.violations(), 0) << "midiIn calls from inside the input callback";
    EXPECT_EQ(blocks.FBadSizes, 0);
    EXPECT_GT(blocks.FBlocks, 0) << "SysEx did arrive while open";
    EXPECT_EQ(drv->openInputs(), 0u);
    EXPECT_EQ(drv->openOutputs(), 0u);
}

}  // namespace
