// The ALSA sequencer driver on a real kernel sequencer, through the port
// components and the forwarding rule, against a test client of our own.
#include "SeqPeer.h"

#include "tests/support/DeviceLookup.h"
#include "tests/support/ProgressWait.h"

#include "app/MessageForwarding.h"
#include "midi/MidiIn.h"
#include "midi/MidiOut.h"
#include "platform/mmsystem/NullDriver.h"
#include "platform/mmsystem/alsa/AlsaDriver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The emulated guest is slow: assert no timing; a wait gives up only when
// nothing has arrived for this long.
constexpr std::chrono::milliseconds kWait = testwait::kStall;

std::shared_ptr<mm::AlsaDriver> gDriver;

// The ports of ours open now; the watch port lives as long as the driver.
std::vector<int> portsOfOurs(SeqPeer& peer) {
    std::vector<int> v = peer.portsOf(gDriver->clientId());
    std::erase(v, gDriver->watchPort());
    return v;
}

// The ports of other clients that `caps` allow us to subscribe to, in
// (client, port) order, without the system timer and announce ports and with
// names as the device lists hold them; at most 12.
std::vector<std::string> sequencerView(SeqPeer& peer, unsigned caps) {
    std::vector<std::string> names;
    snd_seq_client_info_t* client = nullptr;
    snd_seq_port_info_t* port = nullptr;
    snd_seq_client_info_malloc(&client);
    snd_seq_port_info_malloc(&port);
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(peer.handle(), client) >= 0) {
        const int c = snd_seq_client_info_get_client(client);
        if (c == gDriver->clientId()) continue;
        snd_seq_port_info_set_client(port, c);
        snd_seq_port_info_set_port(port, -1);
        while (snd_seq_query_next_port(peer.handle(), port) >= 0) {
            const unsigned cap = snd_seq_port_info_get_capability(port);
            if (c == 0 && snd_seq_port_info_get_port(port) <= 1) continue;
            if ((cap & caps) != caps || (cap & SND_SEQ_PORT_CAP_NO_EXPORT)) continue;
            char field[32];
            mm::copyDeviceName(snd_seq_port_info_get_name(port), field, sizeof field);
            if (names.size() < 12) names.emplace_back(field);
        }
    }
    snd_seq_port_info_free(port);
    snd_seq_client_info_free(client);
    return names;
}

Bytes sysexBlock(std::size_t size, std::uint8_t seed) {
    Bytes b(size);
    b.front() = 0xF0;
    for (std::size_t i = 1; i + 1 < size; ++i)
        b[i] = static_cast<std::uint8_t>((i * 7 + seed) & 0x7F);
    b.back() = 0xF7;
    return b;
}

// What the input port reported, filled on the driver's thread.
class Recorder {
  public:
    void Short(TObject*, Byte status, Byte first, Byte second) {
        {
            std::lock_guard lock(mutex_);
            shorts_.push_back(DWORD{status} | DWORD{first} << 8 | DWORD{second} << 16);
        }
        if (out_) ForwardShort(*out_, channel_.load(), status, first, second);
    }
    void SysEx(TObject*, char* data, int size) {
        std::lock_guard lock(mutex_);
        sysex_.emplace_back(data, data + size);
    }
    void forwardTo(TMidiOut* out, int channel) {
        out_ = out;
        channel_.store(channel);
    }
    std::vector<DWORD> shorts() {
        std::lock_guard lock(mutex_);
        return shorts_;
    }
    std::vector<Bytes> sysex() {
        std::lock_guard lock(mutex_);
        return sysex_;
    }
    std::size_t sysexBytes() {
        std::size_t n = 0;
        for (const Bytes& b : sysex()) n += b.size();
        return n;
    }
    // Until `done` holds, or nothing more was reported for long.
    bool waitFor(const std::function<bool()>& done) {
        return testwait::Until(done, [this] {
            std::lock_guard lock(mutex_);
            return shorts_.size() + sysex_.size();
        });
    }

  private:
    std::mutex mutex_;
    std::vector<DWORD> shorts_;
    std::vector<Bytes> sysex_;
    TMidiOut* out_ = nullptr;
    std::atomic<int> channel_{0};
};

// A test client with one source and one sink, and the two ports of ours,
// built after the client so that they list its ports.
class AlsaSequencer : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(peer.ok());
        ASSERT_GE(source = peer.addSource("kestivar-test source"), 0);
        ASSERT_GE(sink = peer.addSink("kestivar-test sink"), 0);
        in = std::make_unique<TMidiIn>(nullptr);
        out = std::make_unique<TMidiOut>(nullptr);
        in->SetOnShort(TMidiShortEvent::Bind<&Recorder::Short>(&rec));
        in->SetOnSysEx(TMidiSysExEvent::Bind<&Recorder::SysEx>(&rec));
    }
    void TearDown() override {
        in.reset();  // the input first, as the window closes them
        out.reset();
        EXPECT_THAT(portsOfOurs(peer), ::testing::IsEmpty()) << "ports of ours left behind";
    }
    // Opens our input on the peer's source and our output on its sink.
    void openBoth(int channel = -1) {
        const int i = IndexOfName(*in, "kestivar-test source");
        const int o = IndexOfName(*out, "kestivar-test sink");
        if (i < 0 || o < 0) GTEST_SKIP() << "the test ports are beyond the first 12 devices";
        if (channel >= 0) rec.forwardTo(out.get(), channel);
        in->SetPort(i);
        in->SetUsing(true);
        out->SetPort(o);
        out->SetUsing(true);
        ASSERT_EQ(in->OpenResult(), 0u);
        ASSERT_EQ(out->OpenResult(), 0u);
    }

    SeqPeer peer{"kestivar-test"};
    int source = -1, sink = -1;
    Recorder rec;
    std::unique_ptr<TMidiIn> in;
    std::unique_ptr<TMidiOut> out;
};

TEST_F(AlsaSequencer, ListsOtherClientsPortsInClientPortOrder) {
    // A port of ours exists while the lists are taken, and must not show.
    out->SetPort(0);
    out->SetUsing(true);
    const std::string longName = "Kestivar Tëst Pört ÄÖÜ äöü ßß extra";  // 45 bytes
    ASSERT_GE(peer.addPort(longName, SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ |
                                         SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE),
              0);
    ASSERT_GE(
        peer.addPort("kestivar-test private", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ |
                                                  SND_SEQ_PORT_CAP_NO_EXPORT),
        0);
    TMidiIn listIn(nullptr);
    TMidiOut listOut(nullptr);
    const auto ins = NamesOf(listIn);
    const auto outs = NamesOf(listOut);
    out->SetUsing(false);

    // The same as the sequencer's own view, as another client sees it.
    EXPECT_EQ(ins, sequencerView(peer, SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ));
    EXPECT_EQ(outs, sequencerView(peer, SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE));
    for (const auto& names : {ins, outs}) {
        for (const char* hidden : {"Timer", "Announce", "Input", "Output", "kestivar-test private"})
            EXPECT_THAT(names, ::testing::Not(::testing::Contains(hidden)));
    }
    // Midi Through (client 14), then the virtual raw MIDI ports (16, 17) with
    // their trailing spaces trimmed, then the test client's ports in port order.
    const std::string cut = "Kestivar Tëst Pört ÄÖÜ ä";  // 30 bytes: 'ö' would pass 31
    auto position = [](const std::vector<std::string>& v, const std::string& s) {
        return std::find(v.begin(), v.end(), s) - v.begin();
    };
    if (ins.size() < static_cast<std::size_t>(TMidiIn::MaxDevices)) {
        EXPECT_LT(position(ins, "Midi Through Port-0"), position(ins, "VirMIDI 0-0"));
        EXPECT_LT(position(ins, "VirMIDI 0-0"), position(ins, "VirMIDI 0-1"));
        EXPECT_LT(position(ins, "VirMIDI 0-1"), position(ins, "kestivar-test source"));
        EXPECT_EQ(position(ins, "kestivar-test source") + 1, position(ins, cut));
        EXPECT_THAT(ins, ::testing::Not(::testing::Contains("kestivar-test sink")));
        EXPECT_LT(position(outs, "Midi Through Port-0"), position(outs, "kestivar-test sink"));
        EXPECT_EQ(position(outs, "kestivar-test sink") + 1, position(outs, cut));
        EXPECT_THAT(outs, ::testing::Not(::testing::Contains("kestivar-test source")));
    }
    for (const auto& names : {ins, outs})
        for (const std::string& n : names) {
            EXPECT_LE(n.size(), 31u);
            EXPECT_FALSE(!n.empty() && n.back() == ' ') << '"' << n << '"';
        }
}

TEST_F(AlsaSequencer, ForwardsTheFiveKindsOntoTheChosenChannel) {
    openBoth(9);  // list entry "10"
    // The worked example first, then the other kinds; the bytes arrive as sent
    // (OnShort) and leave re-channelled.
    peer.send(source,
              {0x93, 0x3C, 0x64, 0x83, 0x3C, 0x00, 0xB3, 0x07, 0x64, 0xC3, 0x05, 0xD3, 0x30});
    const Bytes got = peer.receiveCount(13, kWait);
    EXPECT_THAT(got, ElementsAre(0x99, 0x3C, 0x64, 0x89, 0x3C, 0x00, 0xB9, 0x07, 0x64, 0xC9, 0x05,
                                 0xD9, 0x30));
    EXPECT_THAT(rec.shorts(), ElementsAre(0x643C93u, 0x003C83u, 0x6407B3u, 0x0005C3u, 0x0030D3u));
}

TEST_F(AlsaSequencer, DropsOtherKindsAndEventsWithoutMidiBytes) {
    openBoth(0);
    peer.send(source, {0xE3, 0x00, 0x40, 0xA3, 0x3C, 0x20, 0xF8, 0xFA, 0xFE});
    snd_seq_event_t odd;  // sequencer-only kinds: no MIDI bytes at all
    for (snd_seq_event_type_t type :
         {SND_SEQ_EVENT_USR0, SND_SEQ_EVENT_USR9, SND_SEQ_EVENT_KEYSIGN}) {
        snd_seq_ev_clear(&odd);
        odd.type = type;
        peer.sendEvent(source, odd);
    }
    peer.send(source, {0x93, 0x40, 0x7F});  // the marker: everything before it has been read
    const Bytes got = peer.receiveUntil({0x90, 0x40, 0x7F}, kWait);
    EXPECT_THAT(got, ElementsAre(0x90, 0x40, 0x7F));
    // The input port saw the dropped kinds; the forwarding held them back.
    ASSERT_TRUE(rec.waitFor([&] { return rec.shorts().size() >= 6; }));
    EXPECT_THAT(rec.shorts(), ElementsAre(0x4000E3u, 0x203CA3u, 0xF8u, 0xFAu, 0xFEu, 0x7F4093u));
}

struct SysexInCase {
    const char* name;
    std::size_t size;
    std::size_t eventSize;  // how the sender cuts the block into events
};

// Shown by name where a case fails, not as bytes.
void PrintTo(const SysexInCase& c, std::ostream* os) {
    *os << c.name;
}

class AlsaSysexIn : public AlsaSequencer, public ::testing::WithParamInterface<SysexInCase> {};

TEST_P(AlsaSysexIn, ArrivesInBuffersOfAtMost128ThatJoinToTheBlock) {
    openBoth();
    const Bytes block = sysexBlock(GetParam().size, 3);
    for (std::size_t at = 0; at < block.size(); at += GetParam().eventSize) {
        const std::size_t n = std::min(GetParam().eventSize, block.size() - at);
        snd_seq_event_t ev;
        snd_seq_ev_clear(&ev);
        snd_seq_ev_set_sysex(&ev, static_cast<unsigned>(n), const_cast<std::uint8_t*>(&block[at]));
        peer.sendEvent(source, ev);
    }
    ASSERT_TRUE(rec.waitFor([&] { return rec.sysexBytes() >= block.size(); }))
        << rec.sysexBytes() << " of " << block.size() << " bytes";
    Bytes joined;
    for (const Bytes& b : rec.sysex()) {
        EXPECT_LE(b.size(), 128u);
        joined.insert(joined.end(), b.begin(), b.end());
    }
    EXPECT_THAT(joined, ElementsAreArray(block));
    EXPECT_EQ(rec.sysex().size(), (block.size() + 127) / 128);
}

INSTANTIATE_TEST_SUITE_P(Blocks, AlsaSysexIn,
                         ::testing::Values(SysexInCase{"OneEvent", 300, 300},
                                           SysexInCase{"ThreeEvents", 300, 100},
                                           SysexInCase{"ManySmallEvents", 300, 7}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(AlsaSequencer, SysexLongerThanAllBuffersCutsNothingElse) {
    openBoth(0);
    const Bytes huge = sysexBlock(20000, 5);  // 8 x 128 bytes are queued
    peer.send(source, huge);
    peer.send(source, {0x91, 0x3C, 0x10});
    EXPECT_THAT(peer.receiveUntil({0x90, 0x3C, 0x10}, kWait), ElementsAre(0x90, 0x3C, 0x10));
    for (const Bytes& b : rec.sysex()) EXPECT_LE(b.size(), 128u);
    ASSERT_FALSE(rec.sysex().empty());
    EXPECT_EQ(rec.sysex().front().front(), 0xF0);
    // Once the buffers are back, a short block arrives whole again.
    const Bytes small = sysexBlock(10, 9);
    bool whole = false;
    for (int attempt = 0; attempt < 20 && !whole; ++attempt) {
        peer.send(source, small);
        rec.waitFor([&] {
            const auto all = rec.sysex();
            return std::find(all.begin(), all.end(), small) != all.end();
        });
        const auto all = rec.sysex();
        whole = std::find(all.begin(), all.end(), small) != all.end();
    }
    EXPECT_TRUE(whole);
}

TEST_F(AlsaSequencer, OutputPortSendsSysexBlocksWhole) {
    openBoth();
    for (std::size_t size : {std::size_t{300}, std::size_t{5000}}) {
        Bytes block = sysexBlock(size, static_cast<std::uint8_t>(size));
        out->SysEx(reinterpret_cast<char*>(block.data()), static_cast<int>(block.size()));
        EXPECT_THAT(peer.receiveCount(block.size(), kWait), ElementsAreArray(block)) << size;
    }
    Bytes tooShort{0xF0, 0xF7};
    out->SysEx(reinterpret_cast<char*>(tooShort.data()), 2);
    out->Put(0x90, 0x01, 0x02);
    EXPECT_THAT(peer.receiveCount(3, kWait), ElementsAre(0x90, 0x01, 0x02));
}

TEST_F(AlsaSequencer, EveryShortKindRoundTripsThroughMidiThrough) {
    const int i = IndexOfName(*in, "Midi Through Port-0");
    const int o = IndexOfName(*out, "Midi Through Port-0");
    ASSERT_GE(i, 0);
    ASSERT_GE(o, 0);
    in->SetPort(i);
    in->SetUsing(true);
    out->SetPort(o);
    out->SetUsing(true);
    const std::vector<DWORD> words = {
        0x403C80, 0x643C91, 0x203CA2, 0x6407B3, 0x0005C4, 0x0030D5, 0x3412E6,  // channel
        0x0000E0, 0x007FEF,                                                    // bend ends
        0x0023F1, 0x2010F2, 0x0005F3, 0x0000F6,                                // system common
        0xF8,     0xFA,     0xFB,     0xFC,     0xFE,     0xFF};               // real-time
    for (DWORD w : words)
        out->Put(static_cast<Byte>(w), static_cast<Byte>(w >> 8), static_cast<Byte>(w >> 16));
    ASSERT_TRUE(rec.waitFor([&] { return rec.shorts().size() >= words.size(); }));
    EXPECT_THAT(rec.shorts(), ElementsAreArray(words));
}

TEST_F(AlsaSequencer, ChosenPortsVanishingWhileOpenHarmNothing) {
    SeqPeer gone("kestivar-test vanishing");
    ASSERT_TRUE(gone.ok());
    const int goneSource = gone.addSource("vanishing source");
    gone.addSink("vanishing sink");
    TMidiIn vin(nullptr);
    TMidiOut vout(nullptr);
    vin.SetOnShort(TMidiShortEvent::Bind<&Recorder::Short>(&rec));
    rec.forwardTo(&vout, 2);
    const int i = IndexOfName(vin, "vanishing source");
    const int o = IndexOfName(vout, "vanishing sink");
    if (i < 0 || o < 0) GTEST_SKIP() << "the test ports are beyond the first 12 devices";
    vin.SetPort(i);
    vin.SetUsing(true);
    vout.SetPort(o);
    vout.SetUsing(true);
    gone.send(goneSource, {0x90, 0x3C, 0x40});
    EXPECT_THAT(gone.receiveCount(3, kWait), ElementsAre(0x92, 0x3C, 0x40));

    gone.quit();  // its client quits: both chosen ports vanish
    vout.Put(0x90, 0x3C, 0x00);
    vout.Reset();
    char block[] = {'\xF0', 0x01, 0x02, '\xF7'};
    vout.SysEx(block, 4);
    vin.SetUsing(false);
    vout.SetUsing(false);
    EXPECT_EQ(vin.CloseResult(), 0u);
    EXPECT_EQ(vout.CloseResult(), 0u);
    // Reopening on the stale index finds another device or none; either way
    // the driver carries on.
    vin.SetUsing(true);
    vin.SetUsing(false);

    rec.forwardTo(out.get(), 4);
    openBoth(4);
    peer.send(source, {0x90, 0x3C, 0x40});
    EXPECT_THAT(peer.receiveCount(3, kWait), ElementsAre(0x94, 0x3C, 0x40));
}

TEST_F(AlsaSequencer, StartStopCyclesLeaveNothingBehind) {
    for (int cycle = 1; cycle <= 12; ++cycle) {
        openBoth(cycle % 16);
        const auto velocity = static_cast<std::uint8_t>(cycle);
        peer.send(source, {0x90, 0x3C, velocity});
        EXPECT_THAT(peer.receiveCount(3, kWait), ElementsAre(0x90 | (cycle % 16), 0x3C, velocity))
            << "cycle " << cycle;
        in->SetUsing(false);
        out->SetUsing(false);
        EXPECT_THAT(portsOfOurs(peer), ::testing::IsEmpty()) << "cycle " << cycle;
    }
    // Closed: nothing is read, nothing is sent.
    peer.send(source, {0x90, 0x3C, 0x01});
    EXPECT_TRUE(peer.receiveCount(1, 300ms).empty());
}

TEST_F(AlsaSequencer, AnOpenInputWaitsWithoutSpinning) {
    openBoth(0);
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    std::this_thread::sleep_for(1s);
    getrusage(RUSAGE_SELF, &after);
    auto seconds = [](const rusage& r) {
        return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
               static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
    };
    // A polling or spinning thread would use the whole second.
    EXPECT_LT(seconds(after) - seconds(before), 0.3);
    peer.send(source, {0x90, 0x3C, 0x40});
    EXPECT_THAT(peer.receiveCount(3, kWait), ElementsAre(0x90, 0x3C, 0x40));
}

// The input thread as the system lets it run: SCHED_FIFO 60 here, as root
// in the test machine; the opening thread stays at normal priority.
TEST_F(AlsaSequencer, InputThreadIsRealTimeWhenAllowed) {
    openBoth(2);
    EXPECT_EQ(gDriver->inputThreadPolicy(), "real-time (SCHED_FIFO 60)");
    EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);
    peer.send(source, {0x90, 0x3C, 0x40});
    EXPECT_THAT(peer.receiveCount(3, kWait), ElementsAre(0x92, 0x3C, 0x40));
}

// Takes real-time priority away from this process for good: no RLIMIT_RTPRIO,
// no CAP_SYS_NICE. Root keeps its other rights, the sequencer among them.
bool refuseRealTime() {
    const rlimit none{0, 0};
    if (setrlimit(RLIMIT_RTPRIO, &none) != 0) return false;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2]{};
    if (syscall(SYS_capget, &header, caps) != 0) return false;
    const unsigned bit = 1u << (CAP_SYS_NICE % 32);
    caps[CAP_SYS_NICE / 32].effective &= ~bit;
    caps[CAP_SYS_NICE / 32].permitted &= ~bit;
    caps[CAP_SYS_NICE / 32].inheritable &= ~bit;
    return syscall(SYS_capset, &header, caps) == 0;
}

// Refused real-time priority, a driver of its own forwards as before, says
// "normal" and writes nothing on stderr. Run in a child process, which loses
// the right for good; it reports on a pipe, its stderr on another.
TEST_F(AlsaSequencer, FallsBackQuietlyWhenRealTimeIsRefused) {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer cannot start threads in the forked child of a threaded
    // process; the plain and AddressSanitizer suites run this test.
    GTEST_SKIP() << "needs threads in a forked child";
#endif
    int report[2], errors[2];
    ASSERT_EQ(pipe(report), 0);
    ASSERT_EQ(pipe(errors), 0);
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(errors[1], STDERR_FILENO);
        std::string line = "refuse failed";
        if (refuseRealTime()) {
            line.clear();
            auto driver = mm::AlsaDriver::connect();
            mm::installDriver(driver);
            TMidiIn childIn(nullptr);
            TMidiOut childOut(nullptr);
            Recorder childRec;
            childIn.SetOnShort(TMidiShortEvent::Bind<&Recorder::Short>(&childRec));
            childRec.forwardTo(&childOut, 5);
            childIn.SetPort(IndexOfName(childIn, "kestivar-test source"));
            childIn.SetUsing(true);
            childOut.SetPort(IndexOfName(childOut, "kestivar-test sink"));
            childOut.SetUsing(true);
            line += driver->inputThreadPolicy() + "|";
            peer.send(source, {0x90, 0x3C, 0x40, 0xB0, 0x07, 0x64});
            for (std::uint8_t b : peer.receiveCount(6, kWait)) line += std::to_string(b) + " ";
            childIn.SetUsing(false);
            childOut.SetUsing(false);
        }
        [[maybe_unused]] const ssize_t n = write(report[1], line.data(), line.size());
        _exit(0);  // no destructors of the parent's objects
    }
    close(report[1]);
    close(errors[1]);
    auto readAll = [](int fd) {
        std::string text;
        char buf[256];
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, buf + n);
        close(fd);
        return text;
    };
    const std::string line = readAll(report[0]);
    const std::string noise = readAll(errors[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(line, "normal|149 60 64 181 7 100 ");
    EXPECT_EQ(noise, "");
}

}  // namespace

// Exit code 77: no sequencer here, the tests were skipped.
// Client and port numbers change on replug: a device is found by its client's
// name, its port's name and its place among equal names.
TEST_F(AlsaSequencer, APortIsFoundByNamesAfterAReplugAndAGoneOneOpensNothing) {
    auto first = std::make_unique<SeqPeer>("kestivar-replug");
    ASSERT_GE(first->addSource("twin"), 0);
    ASSERT_GE(first->addSource("twin"), 0);
    TMidiIn listed(nullptr);
    const int at = IndexOfName(listed, "twin");
    if (at < 0 || at + 1 >= listed.NumDevs()) GTEST_SKIP() << "beyond the first 12 devices";
    EXPECT_EQ(listed.Identity(at), "kestivar-replug:twin");
    EXPECT_EQ(listed.Identity(at + 1), "kestivar-replug:twin#2");

    first->quit();
    listed.SetPort(at + 1);
    listed.SetUsing(true);
    EXPECT_EQ(listed.OpenResult(), MMSYSERR_BADDEVICEID);
    listed.SetUsing(false);
    EXPECT_THAT(portsOfOurs(peer), ::testing::IsEmpty());

    // Another program takes the freed number, the same one comes back under a
    // new number, and the positions have moved: only the names find it.
    SeqPeer other("kestivar-other");
    const int otherPort = other.addSource("twin");
    ASSERT_GE(otherPort, 0);
    SeqPeer back("kestivar-replug");
    ASSERT_GE(back.addSource("twin"), 0);
    const int second = back.addSource("twin");
    ASSERT_GE(second, 0);
    ASSERT_NE(back.client(), first->client());
    listed.SetOnShort(TMidiShortEvent::Bind<&Recorder::Short>(&rec));
    listed.SetUsing(true);
    ASSERT_EQ(listed.OpenResult(), MMSYSERR_NOERROR);
    other.send(otherPort, {0x90, 1, 1});
    back.send(second, {0x90, 2, 2});
    ASSERT_TRUE(rec.waitFor([&] { return !rec.shorts().empty(); }));
    std::this_thread::sleep_for(50ms);
    EXPECT_THAT(rec.shorts(), ::testing::ElementsAre(DWORD{0x020290}));
    listed.SetUsing(false);
}

// The driver opens the device it listed, by its identity: a port announced
// between the listing and the open takes the listed one's place in the list,
// never its open.
TEST_F(AlsaSequencer, OpensTheListedPortWhenAnotherIsAnnouncedBeforeItMeanwhile) {
    struct Sink final : mm::InputSink {
        void midiBytes(const std::uint8_t* data, std::size_t size) noexcept override {
            if (size >= 2) note(data[1]);
        }
        void wholeMessage(DWORD message) noexcept override {
            note(static_cast<std::uint8_t>(message >> 8));
        }
        void sysexError() noexcept override {}
        void note(std::uint8_t key) noexcept {
            keys.fetch_or(1u << (key & 31));
            ++count;
        }
        std::atomic<unsigned> keys{0};
        std::atomic<int> count{0};
    } received;
    SeqPeer order("kestivar-order");
    ASSERT_EQ(order.addSourceAt("listed", 5), 5);
    const std::vector<mm::DeviceEntry> before = gDriver->inputDevices();
    const auto at = std::find_if(before.begin(), before.end(), [](const mm::DeviceEntry& e) {
        return e.identity == "kestivar-order:listed";
    });
    ASSERT_NE(at, before.end());
    const auto index = static_cast<std::size_t>(at - before.begin());
    // Announced meanwhile, at a lower number of the same client: it now
    // stands where the listed port stood.
    ASSERT_EQ(order.addSourceAt("intruder", 2), 2);
    const std::vector<mm::DeviceEntry> now = gDriver->inputDevices();
    ASSERT_LT(index, now.size());
    ASSERT_EQ(now[index].identity, "kestivar-order:intruder");

    auto opened = gDriver->openInput(*at, received);
    ASSERT_EQ(opened.error, MMSYSERR_NOERROR);
    order.send(2, {0x90, 1, 1});  // from the intruder: must not arrive
    order.send(5, {0x90, 2, 2});  // from the listed port
    // One client's events arrive in the order sent: had the intruder been
    // opened, its note would be the first.
    ASSERT_TRUE(testwait::Until([&] { return received.count.load() > 0; }));
    EXPECT_EQ(received.keys.load(), 1u << 2) << "the port at the listed index was opened";
    EXPECT_EQ(opened.port->close(), MMSYSERR_NOERROR);
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    gDriver = std::dynamic_pointer_cast<mm::AlsaDriver>(mm::AlsaDriver::connect());
    if (!gDriver) {
        const bool required = std::getenv("KESTIVAR_ALSA_REQUIRED") != nullptr;
        std::fprintf(stderr, "%s: the ALSA sequencer does not open here (/dev/snd/seq)\n",
                     required ? "FAILED" : "SKIPPED");
        return required ? 1 : 77;
    }
    mm::installDriver(gDriver);
    const int result = RUN_ALL_TESTS();
    mm::installDriver(std::make_shared<mm::NullDriver>());
    gDriver.reset();
    return result;
}
