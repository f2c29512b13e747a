// Device names from other programs are shown safely: nothing a client names
// its port can hide, reorder or blank what the lists show.
#include "platform/mmsystem/DeviceName.h"
#include "platform/mmsystem/virtual/VirtualMidiDriver.h"

#include "VirtualFixture.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

// One row: the name a client gave its port, the fallback text `plain`, and the text `shown` that
// must result.
struct NameCase {
    const char* title;
    std::string name;
    std::string plain;
    std::string shown;
};
// Lets gtest print a failing case by its title instead of its raw bytes.
void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.title;
}

class SafeNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(SafeNameTest, ShowsTheNameSafely) {
    const NameCase& c = GetParam();
    // safeDeviceName takes the raw name first and the fallback second.
    EXPECT_EQ(mm::safeDeviceName(c.name, c.plain), c.shown);
}

// The rows fall into three groups by title. Plain and Accents keep visible text as it is. Tab
// through OverlongSlash replace or remove characters that could alter the display. OnlyNewlines
// through OnlyAnOverride have nothing visible left and fall back to `plain`. The last two rows
// show that the fallback is cleaned the same way, and that '?' is shown when neither string has
// anything visible.
INSTANTIATE_TEST_SUITE_P(
    HostileNames, SafeNameTest,
    ::testing::Values(NameCase{"Plain", "Keyboard", "k:out", "Keyboard"},
                      NameCase{"Accents", "Kl\xC3\xA4vier \xE6\x97\xA5\xE6\x9C\xAC", "k:out",
                               "Kl\xC3\xA4vier \xE6\x97\xA5\xE6\x9C\xAC"},
                      NameCase{"Tab", "Key\tboard", "k:out",
                               "Key\xE2\x90\x89"
                               "board"},
                      NameCase{"EscapeSequence", "\x1B[31mRed", "k:out", "\xE2\x90\x9B[31mRed"},
                      NameCase{"Delete", "a\x7F", "k:out", "a\xE2\x90\xA1"},
                      NameCase{"C1Control",
                               "a\xC2\x9B"
                               "b",
                               "k:out",
                               "a\xEF\xBF\xBD"
                               "b"},
                      NameCase{"RightToLeftOverride", "RTL-\xE2\x80\xAEoverride", "k:out",
                               "RTL-override"},
                      NameCase{"IsolatesAndMarks",
                               "\xE2\x81\xA7"
                               "a\xE2\x81\xA9\xE2\x80\x8F"
                               "b",
                               "k:out", "ab"},
                      NameCase{"BrokenUtf8", "a\xC3(b\xFF", "k:out", "a\xEF\xBF\xBD(b\xEF\xBF\xBD"},
                      NameCase{"OverlongSlash", "a\xC0\xAF", "k:out", "a\xEF\xBF\xBD"},
                      NameCase{"OnlyNewlines", "\n\n\n", "k:out", "k:out"},
                      NameCase{"Empty", "", "k:out", "k:out"},
                      NameCase{"Blank", "   \xE3\x80\x80", "k:out", "k:out"},
                      NameCase{"OnlyAnOverride", "\xE2\x80\xAE", "k:out", "k:out"},
                      NameCase{"PlainNeedsCleaningToo", "\n", "k\t:out", "k\xE2\x90\x89:out"},
                      NameCase{"NothingVisibleAnywhere", "\n", " ", "?"}),
    [](const ::testing::TestParamInfo<NameCase>& p) { return p.param.title; });

// Runs against the virtual driver, so the name travels through the capability record the way a
// port reads it.
class ListedNameTest : public VirtualDriverTest {};

TEST_F(ListedNameTest, TheCapabilityRecordHoldsTheSafeName) {
    // Three inputs: one needs an override removed, one has nothing visible and needs a fallback,
    // and one needs a replacement.
    drv->setInputs(
        {"\xE2\x80\xAE"
         "evil",
         "\n\n", "Tab\there"});
    MIDIINCAPSA caps{};
    ASSERT_EQ(midiInGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_STREQ(caps.szPname, "evil");
    ASSERT_EQ(midiInGetDevCapsA(1, &caps, sizeof caps), MMSYSERR_NOERROR);
    // A name made only of newlines falls back to a label built from its position counted from one,
    // so index 1 gives "Device 2".
    EXPECT_STREQ(caps.szPname, "Device 2");
    ASSERT_EQ(midiInGetDevCapsA(2, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_STREQ(caps.szPname, "Tab\xE2\x90\x89here");
}

}  // namespace
