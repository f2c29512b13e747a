#include "midi/MidiIn.h"
#include "midi/MidiOut.h"
#include "platform/mmsystem/DriverFactory.h"
#include "platform/mmsystem/NullDriver.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <cstring>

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
    in.SetUsing(true);  // nothing to open: refused, no crash
    EXPECT_EQ(in.OpenResult(), MMSYSERR_BADDEVICEID);
    in.SetUsing(false);
    mm::installDriver(std::make_shared<mm::NullDriver>());
    unsetenv("JACK_DEFAULT_SERVER");
}

}  // namespace
