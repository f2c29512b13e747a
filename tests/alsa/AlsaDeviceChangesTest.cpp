// Clients and ports that come and go on the sequencer while our ports list or
// use them: the system's announcements make the lists follow, and a device
// whose client exits (or whose port is deleted and made again) is closed and
// opened again by its names.
#include "SeqPeer.h"

#include "tests/support/DeviceLookup.h"
#include "tests/support/ForwardingHost.h"
#include "tests/support/ProcessCounts.h"
#include "tests/support/ProgressWait.h"

#include "platform/mmsystem/DeviceList.h"
#include "platform/mmsystem/alsa/AlsaDriver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using ::testing::ElementsAre;

// Runs the calls the ports queued for the user-interface thread until `done`.
bool Settles(const std::function<bool()>& done) {
    return testwait::Until([&] {
        RunQueuedCalls();
        return done();
    });
}

// Counts the notices and remembers whether one came on a real-time thread.
struct NoticeCounter final : mm::DeviceListener {
    NoticeCounter() { mm::addDeviceListener(this); }
    ~NoticeCounter() { mm::removeDeviceListener(this); }
    void devicesChanged() noexcept override {
        if (sched_getscheduler(0) != SCHED_OTHER) onRealTimeThread.store(true);
        notices.fetch_add(1);
    }
    std::atomic<int> notices{0};
    std::atomic<bool> onRealTimeThread{false};
};

void Rename(SeqPeer& peer, int port, const char* name) {
    snd_seq_port_info_t* info = nullptr;
    snd_seq_port_info_malloc(&info);
    snd_seq_get_port_info(peer.handle(), port, info);
    snd_seq_port_info_set_name(info, name);
    snd_seq_set_port_info(peer.handle(), port, info);
    snd_seq_port_info_free(info);
}

TEST(AlsaDeviceChanges, ListsFollowPortsThatComeGoAndChangeAndAClientThatExits) {
    auto driver = std::dynamic_pointer_cast<mm::AlsaDriver>(mm::activeDriver());
    ASSERT_TRUE(driver);
    NoticeCounter counter;
    TMidiIn in(nullptr);
    TMidiOut out(nullptr);
    const auto insBefore = NamesOf(in);
    const auto outsBefore = NamesOf(out);

    auto peer = std::make_unique<SeqPeer>("kestivar-live");
    const int source = peer->addSource("live source");
    const int sink = peer->addSink("live sink");
    ASSERT_GE(source, 0);
    ASSERT_GE(sink, 0);
    ASSERT_TRUE(Settles([&] { return IndexOfName(in, "live source") >= 0; })) << "no notice came";
    ASSERT_TRUE(Settles([&] { return IndexOfName(out, "live sink") >= 0; }));
    EXPECT_GT(counter.notices.load(), 0);
    EXPECT_EQ(IndexOfName(in, "live sink"), -1);

    // A port renamed, another deleted. The guest's kernel (6.1) announces no
    // rename; the deletion's announcement lists both.
    Rename(*peer, sink, "live sink renamed");
    snd_seq_delete_simple_port(peer->handle(), source);
    ASSERT_TRUE(Settles([&] {
        return IndexOfName(in, "live source") < 0 && IndexOfName(out, "live sink renamed") >= 0;
    }));
    EXPECT_EQ(IndexOfName(out, "live sink"), -1);
    EXPECT_EQ(out.Identity(IndexOfName(out, "live sink renamed")),
              "kestivar-live:live sink renamed");

    // The client quits with its ports: the lists are as before it came.
    peer->quit();
    ASSERT_TRUE(Settles([&] { return NamesOf(in) == insBefore && NamesOf(out) == outsBefore; }))
        << testing::PrintToString(NamesOf(out));
    // The notices never ran on the real-time input thread.
    EXPECT_EQ(driver->inputThreadPolicy(), "real-time (SCHED_FIFO 60)");
    EXPECT_FALSE(counter.onRealTimeThread.load());
}

// A client that exits while running, and comes back: the open devices report
// themselves gone, are closed, and are opened again with nothing else opened
// in between. Then the same for ports deleted and made again before the
// lists are taken (under the same numbers): only the broken subscriptions
// tell.
TEST(AlsaDeviceChanges, DevicesThatGoWhileRunningAreReopenedWhenTheyComeBack) {
    auto device = std::make_unique<SeqPeer>("kestivar-comeback");
    int source = device->addSource("comeback out");
    int sink = device->addSink("comeback in");
    TForwardingHost host;
    ASSERT_TRUE(Settles([&] {
        return IndexOfName(*host.MidiIn, "comeback out") >= 0 &&
               IndexOfName(*host.MidiOut, "comeback in") >= 0;
    }));
    host.MidiIn->SetPort(IndexOfName(*host.MidiIn, "comeback out"));
    host.MidiOut->SetPort(IndexOfName(*host.MidiOut, "comeback in"));
    host.Start(3);
    ASSERT_TRUE(host.MidiIn->Opened());
    ASSERT_TRUE(host.MidiOut->Opened());
    device->send(source, {0x90, 60, 1});
    EXPECT_THAT(device->receiveCount(3, testwait::kStall), ElementsAre(0x93, 60, 1));

    device->quit();
    ASSERT_TRUE(Settles([&] { return !host.MidiIn->Opened() && !host.MidiOut->Opened(); }));
    EXPECT_TRUE(host.MidiIn->Using());
    EXPECT_EQ(host.MidiIn->Wanted(), "kestivar-comeback:comeback out");
    EXPECT_EQ(IndexOfName(*host.MidiIn, "comeback out"), -1);

    device = std::make_unique<SeqPeer>("kestivar-comeback");
    source = device->addSource("comeback out");
    sink = device->addSink("comeback in");
    ASSERT_TRUE(Settles([&] { return host.MidiIn->Opened() && host.MidiOut->Opened(); }));
    device->send(source, {0x90, 61, 2});
    EXPECT_THAT(device->receiveCount(3, testwait::kStall), ElementsAre(0x93, 61, 2));

    // Deleted and made again while nobody runs the queued calls: the lists
    // show the same names at the same places throughout.
    snd_seq_delete_simple_port(device->handle(), source);
    snd_seq_delete_simple_port(device->handle(), sink);
    ASSERT_EQ(device->addSource("comeback out"), source);
    ASSERT_EQ(device->addSink("comeback in"), sink);
    Bytes got;
    ASSERT_TRUE(Settles([&] {
        if (!host.MidiIn->Opened() || !host.MidiOut->Opened()) return false;
        device->send(source, {0x90, 62, 3});
        got = device->receiveCount(3, std::chrono::milliseconds(200));
        return !got.empty();
    }));
    EXPECT_THAT(got, ElementsAre(0x93, 62, 3));
    host.Stop();
}

// Some 240 arrivals and departures of ports and clients in a burst: the
// lists end as a fresh listing has them, with no thread or descriptor left
// behind.
TEST(AlsaDeviceChanges, AStormOfArrivalsAndDeparturesEndsWithTheRightLists) {
    TMidiIn in(nullptr);
    TMidiOut out(nullptr);
    SeqPeer storm("kestivar-storm");
    const int threads = ThreadCount();
    const int files = DescriptorCount();

    std::vector<int> ports;
    for (int i = 0; i < 80; ++i)
        ports.push_back(i % 2 ? storm.addSink("storm " + std::to_string(i))
                              : storm.addSource("storm " + std::to_string(i)));
    for (int i = 0; i < 30; ++i) {  // clients that start and exit at once
        SeqPeer passing("kestivar-passing");
        passing.addSource("passing");
    }
    for (std::size_t i = 0; i < ports.size(); ++i)
        if (i % 20 >= 2) snd_seq_delete_simple_port(storm.handle(), ports[i]);  // 72 go

    const std::vector<std::string> wantIns = {"storm 0", "storm 20", "storm 40", "storm 60"};
    const std::vector<std::string> wantOuts = {"storm 1", "storm 21", "storm 41", "storm 61"};
    auto storms = [](const std::vector<std::string>& names) {
        std::vector<std::string> v;
        for (const std::string& n : names)
            if (n.rfind("storm ", 0) == 0 || n == "passing") v.push_back(n);
        return v;
    };
    ASSERT_TRUE(Settles([&] {
        return storms(NamesOf(in)) == wantIns && storms(NamesOf(out)) == wantOuts;
    })) << testing::PrintToString(NamesOf(in));
    EXPECT_EQ(ThreadCount(), threads);
    EXPECT_EQ(DescriptorCount(), files);
    TMidiIn freshIn(nullptr);
    TMidiOut freshOut(nullptr);
    EXPECT_EQ(NamesOf(in), NamesOf(freshIn));
    EXPECT_EQ(NamesOf(out), NamesOf(freshOut));
}

}  // namespace
