// Devices that come and go under the ports: an index opens the device listed
// at it or nothing, changes reach the ports as one notice, and an open port
// closes when its device goes and opens again when it comes back.
#include "VirtualFixture.h"
#include "tests/support/ProcessCounts.h"
#include "tests/support/ProgressWait.h"

#include "midi/MidiIn.h"
#include "midi/MidiOut.h"
#include "platform/mmsystem/DeviceList.h"

#include <gmock/gmock.h>

#include <atomic>
#include <mutex>

namespace {

using ::testing::ElementsAre;

// Atomic because the driver's thread reports changes while the test thread reads the count.
struct CountingListener : mm::DeviceListener {
    std::atomic<int> notices{0};
    void devicesChanged() noexcept override { notices.fetch_add(1); }
};

// Counts the changes a port reports to its owner.
struct Owner {
    int changes = 0;
    void Changed(TObject*) { ++changes; }
};

class DevicesComeAndGo : public VirtualDriverTest {
  protected:
    // What a backend's notice leads to: the driver's thread has reported and
    // the user-interface thread has run the queued calls.
    void Settle() {
        drv->sync();
        RunQueuedCalls();
    }
    // Reads the capability records the port copied at its last listing, not the driver's current
    // list, so tests can compare the two.
    std::vector<std::string> Names(const TMidiOut& out) const {
        std::vector<std::string> v;
        for (int i = 0; i < out.NumDevs(); ++i) v.push_back(out.FDevCaps[i].szPname);
        return v;
    }
};

TEST_F(DevicesComeAndGo, AnIndexOpensTheDeviceListedAtItOrFailsWithBadDeviceIdOpeningNothing) {
    drv->setOutputs({"A", "B"});
    ASSERT_EQ(midiOutGetNumDevs(), 2u);
    // Inserting at position 0 shifts A and B up by one in the driver, while the listing from
    // midiOutGetNumDevs is not refreshed.
    drv->addOutput("New", 0);  // now New, A, B; the listing still says A, B
    HMIDIOUT h = nullptr;
    // Index 0 still means A, the device listed there, even though New now stands at position 0;
    // the send therefore shows up on driver device 1, where A now is.
    ASSERT_EQ(midiOutOpen(&h, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    midiOutShortMsg(h, 0x90);
    ASSERT_EQ(drv->sent().size(), 1u);
    EXPECT_EQ(drv->sent()[0].device, 1u) << "opened what stands at index 0 now, not A";
    midiOutClose(h);

    // B was listed at index 1; with B gone, opening index 1 fails and leaves the handle null,
    // rather than opening whatever now stands at position 1.
    drv->removeOutput("B");
    EXPECT_EQ(midiOutOpen(&h, 1, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(h, nullptr);
    drv->setInputs({"K"});
    ASSERT_EQ(midiInGetNumDevs(), 1u);
    // K was listed at index 0; with K gone and L added, index 0 refuses to open L.
    drv->removeInput("K");
    drv->addInput("L");
    HMIDIIN hi = nullptr;
    EXPECT_EQ(midiInOpen(&hi, 0, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    // None of the refused opens left anything open in the driver.
    EXPECT_EQ(drv->openOutputs() + drv->openInputs(), 0u);
    // A fresh listing names the devices standing now.
    ASSERT_EQ(midiOutGetNumDevs(), 2u);
    EXPECT_EQ(mm::outputIdentity(0), "New");
    EXPECT_EQ(mm::outputIdentity(1), "A");
    // Past the end of the listing, outputIdentity gives an empty string.
    EXPECT_EQ(mm::outputIdentity(2), "");
}

TEST_F(DevicesComeAndGo, ChangesAreOneNoticeUntilTheDevicesAreListedAgain) {
    CountingListener l;
    mm::addDeviceListener(&l);
    // Listing the devices is what lets the next change produce a notice.
    midiInGetNumDevs();
    // Three changes before the next listing collapse into a single notice.
    drv->addInput("A");
    drv->addOutput("B");
    drv->renameInput("A", "A2");
    drv->sync();
    EXPECT_EQ(l.notices.load(), 1);
    // Listing again, even in the other direction, lets the next change produce a second notice.
    midiOutGetNumDevs();
    drv->removeOutput("B");
    drv->sync();
    EXPECT_EQ(l.notices.load(), 2);
    // After removal, a change that follows a fresh listing reaches no one, so the count stays at
    // 2.
    mm::removeDeviceListener(&l);
    drv->addInput("C");
    midiInGetNumDevs();
    drv->addInput("D");
    drv->sync();
    EXPECT_EQ(l.notices.load(), 2) << "a removed listener was told";
}

TEST_F(DevicesComeAndGo, AnOpenOutputClosesWhenItsDeviceGoesAndOpensAgainWhenItComesBack) {
    drv->setOutputs({"A", "B"});
    TMidiOut out(nullptr);
    Owner owner;
    // The owner's handler counts the OnDevicesChange calls the port makes.
    out.SetOnDevicesChange(TNotifyEvent::Bind<&Owner::Changed>(&owner));
    out.SetPort(1);
    out.SetUsing(true);
    ASSERT_TRUE(out.Opened());

    // With its device gone, the port closes but keeps Using true so that it can reopen later, and
    // its listing is refreshed to A alone.
    drv->removeOutput("B");
    Settle();
    EXPECT_EQ(owner.changes, 1);
    EXPECT_THAT(Names(out), ElementsAre("A"));
    EXPECT_FALSE(out.Opened());
    EXPECT_TRUE(out.Using());
    EXPECT_EQ(drv->openOutputs(), 0u);
    // A Put while the port is closed sends nothing.
    out.Put(0x90, 60, 100);
    EXPECT_TRUE(drv->sent().empty()) << "sent while its device was away";

    // C is appended at index 1, where B used to be, but it does not stand in for B: the port waits
    // for its own device by identity.
    drv->addOutput("C");
    Settle();
    EXPECT_FALSE(out.Opened()) << "opened another device in its place";
    EXPECT_EQ(drv->openOutputs(), 0u);

    // B comes back at position 0; the port reopens and Port moves from 1 to 0 to follow it.
    drv->addOutput("B", 0);  // back, at another place
    Settle();
    EXPECT_THAT(Names(out), ElementsAre("B", "A", "C"));
    ASSERT_TRUE(out.Opened());
    EXPECT_EQ(out.Port(), 0);
    out.Put(0x90, 60, 100);
    ASSERT_EQ(drv->sent().size(), 1u);
    EXPECT_EQ(drv->sent()[0].device, 0u);

    // A rename keeps the same device, so the port stays open and Wanted takes the new name.
    drv->renameOutput("B", "B renamed");  // the same device: it stays open
    Settle();
    EXPECT_TRUE(out.Opened());
    EXPECT_EQ(out.Wanted(), "B renamed");
    EXPECT_EQ(drv->openOutputs(), 1u);
    out.SetUsing(false);
    EXPECT_EQ(drv->openOutputs(), 0u);

    // Stopped, a wanted device that is away opens nothing at all.
    drv->removeOutput("B renamed");
    // With Using off, the removal is still noticed and Wanted is kept; turning Using on then fails
    // with BADDEVICEID and opens nothing.
    Settle();
    EXPECT_EQ(out.Wanted(), "B renamed");
    out.SetUsing(true);
    EXPECT_EQ(out.OpenResult(), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(drv->openOutputs(), 0u);
    out.SetUsing(false);
}

TEST_F(DevicesComeAndGo, AnInputThatVanishesInTheMiddleOfASysExBlockComesBackWhole) {
    drv->setInputs({"K"});
    std::mutex m;
    std::vector<std::string> blocks;
    std::vector<Byte> statuses;
    // The handlers run on the driver's thread, so each one appends under the mutex that the test
    // also takes to read.
    struct Rec {
        std::mutex* m;
        std::vector<std::string>* blocks;
        std::vector<Byte>* statuses;
        void SysEx(TObject*, char* d, int n) {
            std::lock_guard lock(*m);
            blocks->emplace_back(d, static_cast<std::size_t>(n));
        }
        void Short(TObject*, Byte s, Byte, Byte) {
            std::lock_guard lock(*m);
            statuses->push_back(s);
        }
    } rec{&m, &blocks, &statuses};
    TMidiIn in(nullptr);
    in.SetOnSysEx(TMidiSysExEvent::Bind<&Rec::SysEx>(&rec));
    in.SetOnShort(TMidiShortEvent::Bind<&Rec::Short>(&rec));
    in.SetPort(0);
    in.SetUsing(true);
    ASSERT_TRUE(in.Opened());

    // F0 starts a SysEx block that gets no F7 before the unplug.
    drv->injectBytes(0, {0xF0, 1, 2, 3});  // a block that never ends here
    drv->removeInput("K");
    Settle();
    EXPECT_FALSE(in.Opened());
    EXPECT_EQ(drv->openInputs(), 0u);

    drv->addInput("K");
    Settle();
    ASSERT_TRUE(in.Opened());
    // After the reconnect comes a complete F0..F7 block followed by a Note On; once the Note On
    // arrives, the block before it has been delivered.
    drv->injectBytes(0, {0xF0, 7, 8, 0xF7, 0x90, 60, 1});
    drv->sync();
    // Waits on the short message rather than the block, because the short message comes after the
    // block in the stream.
    ASSERT_TRUE(testwait::Until([&] {
        std::lock_guard lock(m);
        return !statuses.empty();
    }));
    {
        std::lock_guard lock(m);
        // Exactly one block is expected, the new one: the partial bytes from before the unplug
        // must not be joined onto it.
        EXPECT_THAT(blocks, ElementsAre(std::string("\xF0\x07\x08\xF7", 4)))
            << "bytes of the block cut off by the unplug came back, or the new one was lost";
    }
    in.SetUsing(false);
    EXPECT_EQ(in.CloseResult(), MMSYSERR_NOERROR);
}

TEST_F(DevicesComeAndGo, AStormOfArrivalsAndDeparturesEndsWithTheRightListAndNothingLeftOver) {
    drv->setOutputs({"Keep"});
    TMidiOut out(nullptr);
    out.SetPort(0);
    out.SetUsing(true);
    // Counted before the storm, so any leaked thread or descriptor shows up as a difference
    // afterwards.
    const int threads = ThreadCount();
    const int fds = DescriptorCount();
    // Over 200 rounds, an even i adds one of seven names at position i%3 and an odd i removes one.
    // Keep is removed when i%5 is 0 and added back at position 1 when i%5 is 2, and every ninth
    // round runs the queued calls in the middle of the storm. For example, i=0 adds "Dev 0" at 0,
    // removes Keep and runs the queued calls.
    for (int i = 0; i < 200; ++i) {
        const std::string name = "Dev " + std::to_string(i % 7);
        if (i % 2 == 0)
            drv->addOutput(name, static_cast<std::size_t>(i % 3));
        else
            drv->removeOutput(name);
        if (i % 5 == 0) drv->removeOutput("Keep");
        if (i % 5 == 2) drv->addOutput("Keep", 1);
        if (i % 9 == 0) RunQueuedCalls();
    }
    drv->addOutput("Keep", 0);
    Settle();
    std::vector<std::string> now;
    for (const mm::DeviceEntry& e : drv->outputDevices()) now.push_back(e.name);
    // Compares against the driver's own list, cut to the number of entries the port holds.
    EXPECT_EQ(Names(out), std::vector<std::string>(now.begin(), now.begin() + out.NumDevs()));
    EXPECT_EQ(out.Identity(out.Port()), "Keep");
    EXPECT_TRUE(out.Opened());
    EXPECT_EQ(drv->openOutputs(), 1u);
    // Equal counts mean the storm left no extra threads or descriptors behind.
    EXPECT_EQ(ThreadCount(), threads);
    EXPECT_EQ(DescriptorCount(), fds);
    out.SetUsing(false);
}

// A chosen device keeps its entry when more than twelve are listed: a device
// listed before it takes another one's place, and the route stays open.
TEST_F(DevicesComeAndGo, AChosenTwelfthDeviceKeepsItsEntryAndItsRouteWhenAnotherIsListedFirst) {
    std::vector<std::string> twelve;
    for (int i = 0; i < 12; ++i) twelve.push_back("Dev " + std::to_string(i));
    drv->setInputs(twelve);
    drv->setOutputs(twelve);
    TMidiIn in(nullptr);
    TMidiOut out(nullptr);
    in.SetPort(11);
    out.SetPort(11);
    in.SetUsing(true);
    out.SetUsing(true);
    ASSERT_TRUE(in.Opened());
    ASSERT_TRUE(out.Opened());
    drv->clearCalls();
    // Plugging a device in at position 0 pushes Dev 11 to position 12, past the twelve entries the
    // port lists.
    drv->addInput("Plugged", 0);
    drv->addOutput("Plugged", 0);
    Settle();
    // Counted from the clearCalls above: neither route was closed by the change.
    EXPECT_EQ(drv->countCalls(mm::Api::midiInClose), 0u) << "the input's route was closed";
    EXPECT_EQ(drv->countCalls(mm::Api::midiOutClose), 0u) << "the output's route was closed";
    EXPECT_TRUE(in.Opened());
    EXPECT_TRUE(out.Opened());
    ASSERT_EQ(in.NumDevs(), 12);
    ASSERT_EQ(out.NumDevs(), 12);
    // Entry 0 now shows the new device, while entry 11 keeps Dev 11 rather than Dev 10, which the
    // shift alone would put there.
    EXPECT_STREQ(in.FDevCaps[0].szPname, "Plugged");
    EXPECT_STREQ(in.FDevCaps[11].szPname, "Dev 11");
    EXPECT_STREQ(out.FDevCaps[11].szPname, "Dev 11");
    EXPECT_EQ(in.Port(), 11);
    EXPECT_EQ(out.Port(), 11);
    EXPECT_EQ(in.Identity(11), "Dev 11");
    // Still the same device, also when it is opened again from its entry.
    out.SetPort(11);
    ASSERT_TRUE(out.Opened());
    drv->clearSent();
    out.Put(0x90, 1, 1);
    ASSERT_EQ(drv->sent().size(), 1u);
    EXPECT_EQ(drv->sent()[0].device, 12u) << "entry 11 opened the layer's device 11";
    in.SetUsing(false);
    out.SetUsing(false);
}

}  // namespace
