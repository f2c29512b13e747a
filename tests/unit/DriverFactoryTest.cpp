#include "midi/MidiIn.h"
#include "midi/MidiOut.h"
#include "platform/mmsystem/DriverFactory.h"
#include "platform/mmsystem/NullDriver.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// With no JACK server to answer and no sequencer device, the program still
// starts: the driver has no devices and both ports list none.
TEST(DriverFactoryTest, NeitherJackNorSequencerGivesEmptyLists) {
    if (access("/dev/snd/seq", F_OK) == 0) GTEST_SKIP() << "this machine has a sequencer";
    setenv("JACK_DEFAULT_SERVER", "kestivar-no-such-server", 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    auto driver = mm::makeSystemDriver();
    ASSERT_TRUE(driver);
    EXPECT_STREQ(driver->name(), "none");
    mm::installDriver(driver);
    TMidiIn in(nullptr);
    TMidiOut out(nullptr);
    EXPECT_EQ(in.NumDevs(), 0);
    EXPECT_EQ(out.NumDevs(), 0);
    EXPECT_EQ(driver->serviceState(), mm::ServiceState::absent);
    in.SetUsing(true);  // nothing to open: refused, no crash
    EXPECT_EQ(in.OpenResult(), MMSYSERR_NODRIVER) << "no MIDI service at all";
    in.SetUsing(false);
    mm::installDriver(std::make_shared<mm::NullDriver>());
    unsetenv("JACK_DEFAULT_SERVER");
}

// For the program's life the same machine gets a JACK driver that keeps
// looking for a server, where JACK is built in; its lists are empty meanwhile.
TEST(DriverFactoryTest, NeitherJackNorSequencerKeepsAJackDriverLookingForAServer) {
    if (access("/dev/snd/seq", F_OK) == 0) GTEST_SKIP() << "this machine has a sequencer";
    setenv("JACK_DEFAULT_SERVER", "kestivar-no-such-server", 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    auto driver = mm::makeLastingDriver();
    ASSERT_TRUE(driver);
    std::string why;
    if (!mm::makeDriverNamed("jack", why) && why.starts_with("this build has no")) {
        EXPECT_STREQ(driver->name(), "none");
    } else {
        EXPECT_STREQ(driver->name(), "jack");
        EXPECT_EQ(driver->serviceState(), mm::ServiceState::absent);
        EXPECT_TRUE(driver->inputDevices().empty());
        EXPECT_TRUE(driver->outputDevices().empty());
    }
    unsetenv("JACK_DEFAULT_SERVER");
}

// Asked for by name, a backend that cannot be had gives no driver and one
// line saying why; so does a name that is no backend's.
TEST(DriverFactoryTest, NamedBackendThatCannotBeHadSaysWhy) {
    const auto names = mm::driverNames();
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.end()),
              (std::vector<std::string>{"jack", "alsa"}));
    setenv("JACK_DEFAULT_SERVER", "kestivar-no-such-server", 1);
    struct Row {
        const char* name;
        const char* why;
    };
    std::vector<Row> rows = {
        {"jack", "no JACK server answers (server \"kestivar-no-such-server\")"},
        {"JACK", "there is no driver called \"JACK\""},
        {"", "there is no driver called \"\""}};
    if (access("/dev/snd/seq", F_OK) != 0)
        rows.push_back({"alsa", "the ALSA sequencer does not open (there is no /dev/snd/seq"});
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string why;
        EXPECT_EQ(mm::makeDriverNamed(r.name, why), nullptr);
        EXPECT_TRUE(why.starts_with(r.why)) << why;
        EXPECT_EQ(why.find('\n'), std::string::npos);
    }
    unsetenv("JACK_DEFAULT_SERVER");
}

}  // namespace
