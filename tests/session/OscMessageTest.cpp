// The session client's OSC codec: what it writes, and that what it reads is
// bounds-checked: every cut or damaged message is refused with a reason.
#include "app/session/OscMessage.h"

#include <gtest/gtest.h>

namespace {

// Copies every byte of the view, embedded NULs included, so literals with NULs need an explicit
// length.
std::vector<std::uint8_t> Bytes(std::string_view s) {
    return {s.begin(), s.end()};
}

TEST(OscMessage, WritesTheWireFormPaddedToFourBytes) {
    const OscMessage m{"/nsm/client/gui_is_shown", {}};
    // The 24-character address, its NUL padded to 28 bytes, then "," padded to 4 bytes gives 32
    // bytes.
    EXPECT_EQ(EncodeOsc(m), Bytes(std::string_view("/nsm/client/gui_is_shown\0\0\0\0,\0\0\0", 32)));
    const OscMessage reply{"/reply", {std::string("abc"), std::int32_t{-6}, std::string("")}};
    EXPECT_EQ(EncodeOsc(reply),
              Bytes(std::string_view("/reply\0\0,sis\0\0\0\0abc\0\xFF\xFF\xFF\xFA\0\0\0\0", 28)));
}

TEST(OscMessage, ReadsBackWhatItWrites) {
    const OscMessage m{"/nsm/client/open",
                       {std::string("/home/u/s/Kestivar.nABC"), std::string("Kestivar"),
                        std::string("nABC"), std::int32_t{42}, 1.5f, std::string("1234")}};
    std::string why;
    const auto back = DecodeOsc(EncodeOsc(m), why);
    ASSERT_TRUE(back) << why;
    EXPECT_EQ(back->Address, m.Address);
    EXPECT_EQ(back->Types(), "sssifs");
    EXPECT_EQ(back->Arguments, m.Arguments);
    EXPECT_EQ(*back->String(2), "nABC");
    // Asking for a string at an integer's index, or for an integer past the last argument, gives
    // nullptr rather than a wrong value.
    EXPECT_EQ(back->String(3), nullptr);
    EXPECT_EQ(*back->Int(3), 42);
    EXPECT_EQ(back->Int(9), nullptr);
}

TEST(OscMessage, RefusesEveryDamagedMessage) {
    struct Row {
        std::string_view bytes;
        const char* why;
    };
    using namespace std::string_view_literals;
    // Each row pairs damaged bytes with a piece of the reason that must appear in why; the match
    // is by substring, not by whole text.
    const Row rows[] = {
        {""sv, "multiple of four"},
        {"/ab"sv, "multiple of four"},
        {"/abc"sv, "no address"},
        {"abc\0"sv, "no address"},
        {"#bundle\0\0\0\0\0\0\0\0\1"sv, "bundle"},
        {"/a\0\0"sv, "no type tags"},
        {"/a\0\0s\0\0\0"sv, "no type tags"},
        {"/a\0x,\0\0\0"sv, "no address"},
        {"/a\0\0,i\0\0"sv, "ends inside an argument"},
        {"/a\0\0,s\0\0abcd"sv, "ends inside an argument"},
        {"/a\0\0,s\0\0ab\0x"sv, "ends inside an argument"},
        {"/a\0\0,f\0\0\0\0"sv, "multiple of four"},
        {"/a\0\0,b\0\0\0\0\0\4abcd"sv, "type 'b'"},
        {"/a\0\0,\1\0\0"sv, "type 0x01"},
        {"/a\0\0,\0\0\0\0\0\0\0"sv, "bytes after"},
        {"/a\0\0,i\0\0\0\0\0\1\0\0\0\0"sv, "bytes after"},
    };
    for (const Row& r : rows) {
        // Names the failing row's bytes in the failure output, since the loop has no other way to
        // tell them apart.
        SCOPED_TRACE(testing::PrintToString(std::string(r.bytes)));
        const std::vector<std::uint8_t> b(r.bytes.begin(), r.bytes.end());
        std::string why;
        EXPECT_FALSE(DecodeOsc(b, why));
        EXPECT_NE(why.find(r.why), std::string::npos) << why;
    }
}

TEST(OscMessage, EveryCutOfAGoodMessageIsRefused) {
    const auto whole = EncodeOsc(
        {"/nsm/client/open", {std::string("/s/K.n"), std::string("K"), std::string("n")}});
    std::string why;
    ASSERT_TRUE(DecodeOsc(whole, why));
    // Every strictly shorter prefix, from empty to one byte short, must be refused, because no cut
    // of this message falls on a valid end.
    for (std::size_t n = 0; n < whole.size(); ++n) {
        std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(n));
        EXPECT_FALSE(DecodeOsc(cut, why)) << n << " bytes";
    }
}

}  // namespace
