#include "platform/mmsystem/layer/MidiParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Renders what the parser makes of a stream: "S:903C64" per short message,
// "X:F0 01 F7" per SysEx block (as bytes arrive), "|" where a block ends.
struct Trace {
    std::string out;
    void shortMessage(DWORD packed) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "S:%06X ", packed);
        out += buf;
    }
    void sysexByte(std::uint8_t b) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%02X ", b);
        out += buf;
    }
    void sysexEnd() { out += "| "; }
};

struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* expected;
};

// Shown by name where a case fails, not as bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class MidiParserCases : public ::testing::TestWithParam<Case> {};

TEST_P(MidiParserCases, Parses) {
    mm::MidiParser parser;
    Trace t;
    parser.feed(GetParam().bytes.data(), GetParam().bytes.size(), t);
    EXPECT_EQ(t.out, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, MidiParserCases,
    ::testing::Values(
        Case{"NoteOn", {0x93, 0x3C, 0x64}, "S:643C93 "},
        Case{"RunningStatus", {0x90, 0x3C, 0x64, 0x3E, 0x00}, "S:643C90 S:003E90 "},
        Case{"ProgramChangeRunning", {0xC5, 0x07, 0x08}, "S:0007C5 S:0008C5 "},
        Case{"RealTimeInsideMessage", {0x90, 0x3C, 0xF8, 0x64}, "S:0000F8 S:643C90 "},
        Case{"StrayDataDropped", {0x3C, 0x64, 0xB0, 0x07, 0x7F}, "S:7F07B0 "},
        Case{"SystemCommonCancelsRunningStatus",
             {0x90, 0x3C, 0x64, 0xF3, 0x05, 0x3C, 0x64},
             "S:643C90 S:0005F3 "},
        Case{"SongPosition", {0xF2, 0x01, 0x02}, "S:0201F2 "},
        Case{"TuneRequest", {0xF6}, "S:0000F6 "},
        Case{"SysexWithRealTimeInside", {0xF0, 0x7E, 0xFE, 0x01, 0xF7}, "F0 7E S:0000FE 01 F7 | "},
        Case{"SysexCutByStatus", {0xF0, 0x01, 0x90, 0x3C, 0x64}, "F0 01 | S:643C90 "},
        Case{"StrayEoxAndUndefinedDropped", {0xF7, 0xF4, 0xF5, 0x01}, ""},
        Case{"IncompleteMessageNotSent", {0x90, 0x3C}, ""}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(MidiParserTest, MessageSplitAcrossFeedsJoins) {
    mm::MidiParser parser;
    Trace t;
    const std::uint8_t a[] = {0x90, 0x3C};
    const std::uint8_t b[] = {0x64};
    parser.feed(a, 2, t);
    parser.feed(b, 1, t);
    EXPECT_EQ(t.out, "S:643C90 ");
}

// A whole message handed over packed leaves the parser as its bytes would:
// it ends a SysEx block (a real-time one does not), and sets or clears the
// running status for bytes fed after it.
struct Part {
    std::vector<std::uint8_t> bytes;
    bool whole;  // handed over packed, not fed
};

TEST(MidiParserTest, AWholeMessageActsAsItsBytesWould) {
    const std::vector<std::vector<Part>> streams = {
        {{{0x93, 0x3C, 0x64}, true}, {{0x3E, 0x00}, false}},
        {{{0xF0, 0x01, 0x02}, false}, {{0x90, 0x3C, 0x64}, true}, {{0x01}, false}},
        {{{0xF0, 0x01}, false}, {{0xF8}, true}, {{0x02, 0xF7}, false}},
        {{{0x90, 0x3C}, false}, {{0xC5, 0x07}, true}, {{0x08, 0x09}, false}},
        {{{0x90, 0x3C, 0x64}, false}, {{0xF3, 0x05}, true}, {{0x3C, 0x64}, false}},
        {{{0xB0, 0x07}, false}, {{0xFE}, true}, {{0x7F}, false}},
        {{{0xF6}, true}, {{0x3C, 0x64}, false}, {{0xE1, 0x00, 0x40}, true}, {{0x7F, 0x7F}, false}},
    };
    for (const std::vector<Part>& stream : streams) {
        mm::MidiParser mixed, bytesOnly;
        Trace viaWhole, viaBytes;
        for (const Part& part : stream) {
            if (part.whole) {
                DWORD packed = 0;
                for (std::size_t i = 0; i < part.bytes.size(); ++i)
                    packed |= DWORD{part.bytes[i]} << (8 * i);
                mixed.whole(packed, viaWhole);
            } else {
                mixed.feed(part.bytes.data(), part.bytes.size(), viaWhole);
            }
            bytesOnly.feed(part.bytes.data(), part.bytes.size(), viaBytes);
        }
        EXPECT_EQ(viaWhole.out, viaBytes.out);
        EXPECT_FALSE(viaBytes.out.empty());
    }
}

}  // namespace
