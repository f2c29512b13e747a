/*
 * Tests how input messages are forwarded to an output. It covers ForwardShort's filter, which
 * passes only five channel-message kinds and rewrites their channel, and MessageText's formatting.
 * It also follows the path through TForwardingHost, from an injected input message to the output
 * send on the driver's thread and the hand-off the panel reads. Last, it checks TStatusHandOff's
 * merging of a burst into its latest message.
 */
#include "VirtualFixture.h"

#include "tests/support/ForwardingHost.h"

#include "app/MessageForwarding.h"
#include "app/StatusHandOff.h"
#include "midi/MidiIn.h"
#include "midi/MidiOut.h"

#include <gmock/gmock.h>

#include <atomic>
#include <optional>
#include <thread>

namespace {

using mm::Api;
using ::testing::ElementsAre;

// `channel` is the zero-based choice, with -1 meaning none; an empty `sent` means ForwardShort
// must drop the message and return false.
struct ForwardCase {
    const char* name;
    Byte status, first, second;
    int channel;
    std::optional<DWORD> sent;  // the word that goes out, if any
};

// Shown by name where a case fails, not as bytes.
void PrintTo(const ForwardCase& c, std::ostream* os) {
    *os << c.name;
}

class ForwardingRule : public VirtualDriverTest,
                       public ::testing::WithParamInterface<ForwardCase> {};

TEST_P(ForwardingRule, SendsOnlyTheFiveKindsOnTheChosenChannel) {
    drv->setOutputs({"Synth"});
    TMidiOut out(nullptr);
    out.SetUsing(true);
    const ForwardCase& c = GetParam();
    const bool passed = ForwardShort(out, c.channel, c.status, c.first, c.second);
    EXPECT_EQ(passed, c.sent.has_value());
    if (c.sent)
        EXPECT_THAT(drv->sentShortWords(), ElementsAre(*c.sent));
    else
        EXPECT_TRUE(drv->sent().empty());
}

// Each expected word packs the status, first and second bytes from low to high, with the status's
// low four bits replaced by the channel. For example, NoteOnFrom4To10 turns 0x93 with channel 9
// into status 0x99, so 0x3C and 0x64 give 0x643C99. Channels -1 and 16 fall outside 0..15 and send
// on channel 1, so 0xB7 becomes 0xB0. Pitch Bend, Poly Pressure, system messages and a bare data
// byte are dropped whatever the channel.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ForwardingRule,
    ::testing::Values(ForwardCase{"NoteOnFrom4To10", 0x93, 0x3C, 0x64, 9, 0x643C99},
                      ForwardCase{"NoteOffTo1", 0x80, 0x3C, 0x00, 0, 0x003C80},
                      ForwardCase{"ProgramChangeTo16", 0xC5, 0x07, 0x00, 15, 0x0007CF},
                      ForwardCase{"ControlChangeFrom16To1", 0xBF, 0x07, 0x7F, 0, 0x7F07B0},
                      ForwardCase{"ChannelPressureTo3", 0xD3, 0x40, 0x00, 2, 0x0040D2},
                      ForwardCase{"PolyPressureDropped", 0xA2, 0x3C, 0x40, 5, std::nullopt},
                      ForwardCase{"PitchBendDropped", 0xE0, 0x00, 0x40, 5, std::nullopt},
                      ForwardCase{"TimingClockDropped", 0xF8, 0x00, 0x00, 5, std::nullopt},
                      ForwardCase{"ActiveSensingDropped", 0xFE, 0x00, 0x00, 5, std::nullopt},
                      ForwardCase{"SysExStartDropped", 0xF0, 0x00, 0x00, 5, std::nullopt},
                      ForwardCase{"DataByteDropped", 0x3C, 0x64, 0x00, 5, std::nullopt},
                      // No channel selected: channel 1, never a system message.
                      ForwardCase{"NoChannelSendsOn1", 0x93, 0x3C, 0x64, -1, 0x643C90},
                      ForwardCase{"ChannelPastTheListSendsOn1", 0xB7, 0x40, 0x7F, 16, 0x7F40B0}),
    [](const ::testing::TestParamInfo<ForwardCase>& p) { return std::string(p.param.name); });

TEST(MessageTextTest, ShowsThreeUppercaseTwoDigitBytes) {
    EXPECT_EQ(MessageText(0x93, 0x3C, 0x64), "0x93 0x3C 0x64");
    // Each byte is zero-padded to two digits, so 0x05 is never shown as 0x5.
    EXPECT_EQ(MessageText(0x80, 0x05, 0x0A), "0x80 0x05 0x0A");
    EXPECT_EQ(MessageText(0x00, 0x00, 0xFF), "0x00 0x00 0xFF");
}

class ForwardingPath : public VirtualDriverTest {
  protected:
    // Each test gets one input, Keys, and one output, Synth, for the host to connect.
    void SetUp() override {
        VirtualDriverTest::SetUp();
        drv->setInputs({"Keys"});
        drv->setOutputs({"Synth"});
    }
    std::optional<std::string> panelText(TForwardingHost& h) {
        // Take empties the hand-off, so a second call with nothing new posted returns nothing.
        if (auto m = h.FStatus.Take()) return MessageText(m->Status, m->First, m->Second);
        return std::nullopt;
    }
};

TEST_F(ForwardingPath, WorkedExampleArrivesRechannelledAndShowsAsItCameIn) {
    TForwardingHost host;
    host.Start(9);                                              // the channel list shows "10"
    drv->injectBytes(0, {0x93, 0x3C, 0x64, 0xE3, 0x00, 0x40});  // Note On, then Pitch Bend
    drv->sync();
    EXPECT_THAT(drv->sentShortWords(), ElementsAre(0x643C99u));
    // The panel shows the message as it was received, with status 0x93, not the rechannelled 0x99
    // that was sent.
    EXPECT_EQ(panelText(host), "0x93 0x3C 0x64") << "the dropped Pitch Bend leaves the text";
    EXPECT_EQ(panelText(host), std::nullopt) << "nothing new since";
}

TEST_F(ForwardingPath, ChannelChangeTakesEffectAtTheNextMessage) {
    TForwardingHost host;
    host.Start(0);
    drv->injectShort(0, 0x643C90);
    drv->sync();
    // The channel is read for each message, so after storing 2 the next Note Off and Note On go
    // out as 0x82 and 0x92.
    host.FChannel.store(2);  // the user picks "3" while notes flow
    drv->injectShort(0, 0x003C80);
    drv->injectShort(0, 0x643E95);
    drv->sync();
    EXPECT_THAT(drv->sentShortWords(), ElementsAre(0x643C90u, 0x003C82u, 0x643E92u));
}

TEST_F(ForwardingPath, SendHappensOnTheDriverThreadBeforeTheInjectionReturns) {
    TForwardingHost host;
    host.Start(0);
    std::thread::id sender;
    // Records which thread issues midiOutShortMsg.
    struct Watch : mm::CallObserver {
        std::thread::id* out;
        void onCall(const mm::CallRecord& c) noexcept override {
            if (c.api == Api::midiOutShortMsg) *out = std::this_thread::get_id();
        }
    } watch;
    watch.out = &sender;
    // The watcher replaces the driver as observer only around the injection, and the driver is put
    // back afterwards.
    mm::setCallObserver(&watch);
    drv->injectShort(0, 0x643C90);
    drv->sync();
    mm::setCallObserver(drv.get());
    // Equal ids show the send was made on the driver's thread itself.
    EXPECT_EQ(sender, drv->threadId()) << "no queue or thread change between input and output";
}

TEST_F(ForwardingPath, DestroyingTheHostClosesInputBeforeOutput) {
    {
        TForwardingHost host;
        host.Start(0);
        // The repeated messages keep the host forwarding while it is destroyed, and the calls
        // logged after the clear include sends made during teardown.
        drv->injectRepeated(0, {0x90, 0x3C, 0x64}, 20000);  // still forwarding as it goes
        drv->clearCalls();
    }
    const auto order = callNames({Api::midiInClose, Api::midiOutClose});
    EXPECT_EQ(order, (std::vector<std::string>{"midiInClose", "midiOutClose"}));
    // Every send logged during teardown must have succeeded, which holds only if no send happened
    // after the output closed.
    for (const auto& c : drv->calls()) {
        if (c.api == Api::midiOutShortMsg) {
            EXPECT_EQ(c.result, MMSYSERR_NOERROR) << "a send reached a closed output";
        }
    }
}

TEST(StatusHandOffTest, BurstIsMergedAndTheLastMessageRemains) {
    TStatusHandOff handOff;
    EXPECT_FALSE(handOff.Take());
    std::atomic<bool> writing{true};
    // The writer posts 10000 messages from another thread while this thread takes whatever is
    // there. Only the final message is certain to remain: for i=9999, first is 9999%128=15 and
    // second is 9999/128=78.
    std::thread writer([&] {
        for (int i = 0; i < 10000; ++i)
            handOff.Post(0x90, static_cast<Byte>(i % 128), static_cast<Byte>(i / 128));
        writing = false;
    });
    std::optional<TStatusHandOff::Message> shown;  // what the panel would show
    while (writing) {
        if (auto m = handOff.Take()) shown = m;
    }
    writer.join();
    // A last Take after join catches a post made after the loop's final Take.
    if (auto m = handOff.Take()) shown = m;
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->First, 9999 % 128);
    EXPECT_EQ(shown->Second, 9999 / 128);
    // Once the message is taken, the slot is empty.
    EXPECT_FALSE(handOff.Take());
}

}  // namespace
