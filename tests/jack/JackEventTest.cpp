// What of a JACK event reaches the layer, and the names shown for ports.
#include "platform/mmsystem/jack/JackDeviceLabel.h"
#include "platform/mmsystem/jack/JackEvent.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

struct SliceCase {
    const char* what;
    std::vector<std::uint8_t> event;
    std::size_t length;
    bool endBlock;
};

// Shown by name where a case fails, not as bytes.
void PrintTo(const SliceCase& c, std::ostream* os) {
    *os << c.what;
}

class JackEventSliceTest : public ::testing::TestWithParam<SliceCase> {};

TEST_P(JackEventSliceTest, PassesOnlyTheEventsOwnWholeMessage) {
    const SliceCase& c = GetParam();
    const mm::JackEventSlice s = mm::sliceJackEvent(c.event.data(), c.event.size());
    EXPECT_EQ(s.length, c.length) << c.what;
    EXPECT_EQ(s.endBlock, c.endBlock) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Events, JackEventSliceTest,
    ::testing::Values(SliceCase{"empty", {}, 0, false},
                      SliceCase{"note on", {0x93, 0x3C, 0x64}, 3, false},
                      SliceCase{"program change", {0xC3, 0x05}, 2, false},
                      SliceCase{"longer than its message", {0x93, 0x3C, 0x64, 0x3D}, 3, false},
                      SliceCase{"truncated", {0x93, 0x3C}, 0, false},
                      SliceCase{"data byte first", {0x3C, 0x64}, 0, false},
                      SliceCase{"status among data", {0x93, 0x3C, 0x80}, 0, false},
                      SliceCase{"stray EOX", {0xF7}, 0, false},
                      SliceCase{"undefined", {0xF5, 0x01}, 0, false},
                      SliceCase{"real-time", {0xF8}, 1, false},
                      SliceCase{"real-time with junk", {0xFE, 0x01, 0x02}, 1, false},
                      SliceCase{"tune request", {0xF6}, 1, false},
                      SliceCase{"song position", {0xF2, 0x01, 0x02}, 3, false},
                      SliceCase{"sysex", {0xF0, 0x7D, 0x01, 0xF7}, 4, false},
                      SliceCase{"sysex, bytes after EOX", {0xF0, 0x01, 0xF7, 0x90}, 3, false},
                      SliceCase{"sysex with clock inside", {0xF0, 0x01, 0xF8, 0xF7}, 4, false},
                      SliceCase{"sysex without EOX", {0xF0, 0x7D, 0x01}, 3, true},
                      SliceCase{"sysex cut by a status", {0xF0, 0x7D, 0x90, 0x01}, 2, true},
                      SliceCase{"lone F0", {0xF0}, 1, true}),
    [](const ::testing::TestParamInfo<SliceCase>& p) {
        std::string name;
        for (const char* c = p.param.what; *c; ++c)
            if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
        return name;
    });

TEST(JackDeviceLabelTest, KeepsTheShortNameWholeAndAsMuchClientAsFits) {
    EXPECT_EQ(mm::jackDeviceLabel("fluidsynth", "midi_00"), "fluidsynth:midi_00");
    // 31 bytes at most; the client's name gives way first.
    const std::string l = mm::jackDeviceLabel("a-very-long-client-name-indeed", "midi_out");
    EXPECT_EQ(l, "a-very-long-client-nam:midi_out");
    EXPECT_LE(l.size(), 31u);
    // Never half a character: "é" is two bytes and would straddle the cut.
    EXPECT_EQ(mm::jackDeviceLabel("abcdefghijklmnopqrstuvw\xC3\xA9z", "port_1"),
              "abcdefghijklmnopqrstuvw:port_1");
    // A short name that fills the field alone is left for the layer to cut.
    const std::string longShort(40, 'x');
    EXPECT_EQ(mm::jackDeviceLabel("client", longShort), longShort);
}

}  // namespace
