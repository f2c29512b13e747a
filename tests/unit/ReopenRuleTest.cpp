// The rule a port component follows after the devices were listed again:
// when it closes its device and when it opens it again.
#include "midi/FollowedDevices.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

// One row of the table: a name, the port's state after the devices were listed again, and the
// steps ReopenRule must return for it. The state's eight flags are given in the order of the
// comment above the cases.
struct ReopenCase {
    const char* name;
    TReopenCase when;
    TReopenSteps then;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it when it prints a
// parameter. A failing case is then shown by its name rather than as raw bytes of the struct.
void PrintTo(const ReopenCase& c, std::ostream* os) {
    *os << c.name;
}

class ReopenRuleCases : public ::testing::TestWithParam<ReopenCase> {};

// Close and Open are checked separately, so a failure says which of the two steps differs. The
// streamed name marks the row even when several rows fail in one run.
TEST_P(ReopenRuleCases, Decides) {
    const ReopenCase& c = GetParam();
    const TReopenSteps got = ReopenRule(c.when);
    EXPECT_EQ(got.Close, c.then.Close) << c.name;
    EXPECT_EQ(got.Open, c.then.Open) << c.name;
}

// These are the four possible answers, written as {Close, Open}. The last flags decide between
// otherwise equal rows. Asked, Wanted and Listed, but not open, with every later flag false, gives
// kNothing: a device that refused is not asked again. Setting only NoDriver or only NotReady on
// that same row gives kOpen. If Listed is also cleared, it gives kNothing again.
constexpr TReopenSteps kNothing{false, false};
constexpr TReopenSteps kClose{true, false};
constexpr TReopenSteps kOpen{false, true};
constexpr TReopenSteps kCloseAndOpen{true, true};

// Asked, Wanted, Open, Listed, Gone, CameBack, NoDriver, NotReady
INSTANTIATE_TEST_SUITE_P(
    Cases, ReopenRuleCases,
    ::testing::Values(ReopenCase{"StoppedPortIsLeftAlone",
                                 {false, true, false, true, false, true, true, false},
                                 kNothing},
                      ReopenCase{"NothingWantedIsLeftAlone",
                                 {true, false, false, true, false, true, true, false},
                                 kNothing},
                      ReopenCase{"OpenDeviceStillThereStaysOpen",
                                 {true, true, true, true, false, false, false, false},
                                 kNothing},
                      ReopenCase{"OpenDeviceThatLeftIsClosed",
                                 {true, true, true, false, false, false, false, false},
                                 kClose},
                      ReopenCase{"OpenDeviceThatLeftIsClosedEvenAfterNoAnswer",
                                 {true, true, true, false, false, false, true, false},
                                 kClose},
                      ReopenCase{"ListedDeviceWhoseConnectionWentIsOpenedAgain",
                                 {true, true, true, true, true, false, false, false},
                                 kCloseAndOpen},
                      ReopenCase{"DeviceThatCameBackIsOpened",
                                 {true, true, false, true, false, true, false, false},
                                 kOpen},
                      ReopenCase{"DeviceThatRefusedIsNotAskedAgain",
                                 {true, true, false, true, false, false, false, false},
                                 kNothing},
                      ReopenCase{"OpenTheDriverDidNotAnswerIsTriedAgain",
                                 {true, true, false, true, false, false, true, false},
                                 kOpen},
                      ReopenCase{"DeviceThatWasNotReadyIsTriedAgain",
                                 {true, true, false, true, false, false, false, true},
                                 kOpen},
                      ReopenCase{"AwayDeviceThatWasNotReadyIsNotOpened",
                                 {true, true, false, false, false, false, false, true},
                                 kNothing},
                      ReopenCase{"AwayDeviceIsNotOpened",
                                 {true, true, false, false, false, false, true, false},
                                 kNothing},
                      ReopenCase{"StoppedPortDoesNotCloseADeviceThatLeft",
                                 {false, true, true, false, true, false, false, false},
                                 kNothing}));

}  // namespace
