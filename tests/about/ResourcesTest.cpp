// The program's resources: the two icons' file format, the version block's
// fields, the desktop entry, and the theme pictures made from the icon.
#include "app/ProgramResources.h"
#include "app/VersionInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#ifdef KESTIVAR_THEME_DIR
#include <QImage>
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

unsigned U16(const Bytes& b, std::size_t at) {
    return static_cast<unsigned>(b.at(at) | b.at(at + 1) << 8);
}
std::uint32_t U32(const Bytes& b, std::size_t at) {
    return static_cast<std::uint32_t>(U16(b, at) | U16(b, at + 2) << 16);
}

Bytes ToBytes(std::span<const std::uint8_t> s) {
    return Bytes(s.begin(), s.end());
}

// The standard 16-colour palette, red, green, blue.
constexpr std::array<std::uint32_t, 16> kStandardPalette{
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
    0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};

// Checks one icon file: one 32 x 32 image of 16 colours, 744 bytes of image
// data right after the directory.
void ExpectOneSixteenColourIcon(const Bytes& ico) {
    ASSERT_EQ(ico.size(), 6u + 16u + 744u);
    EXPECT_EQ(U16(ico, 0), 0u);  // reserved
    EXPECT_EQ(U16(ico, 2), 1u);  // an icon, not a cursor
    EXPECT_EQ(U16(ico, 4), 1u);  // one image
    EXPECT_EQ(ico[6], 32);       // width
    EXPECT_EQ(ico[7], 32);       // height
    EXPECT_EQ(ico[8], 16);       // colours
    EXPECT_EQ(ico[9], 0);
    EXPECT_EQ(U16(ico, 10), 1u);    // planes
    EXPECT_EQ(U16(ico, 12), 4u);    // bits per pixel
    EXPECT_EQ(U32(ico, 14), 744u);  // bytes of the image
    EXPECT_EQ(U32(ico, 18), 22u);   // where it starts
    const std::size_t bmp = 22;
    EXPECT_EQ(U32(ico, bmp), 40u);      // header size
    EXPECT_EQ(U32(ico, bmp + 4), 32u);  // width
    EXPECT_EQ(U32(ico, bmp + 8), 64u);  // colour bits and mask
    EXPECT_EQ(U16(ico, bmp + 12), 1u);  // one plane
    EXPECT_EQ(U16(ico, bmp + 14), 4u);  // 4 bits per pixel
    EXPECT_EQ(U32(ico, bmp + 16), 0u);  // uncompressed
    const std::uint32_t used = U32(ico, bmp + 32);
    EXPECT_TRUE(used == 0 || used == 16) << used;
    for (std::size_t i = 0; i < 16; ++i) {
        const std::size_t at = bmp + 40 + 4 * i;  // blue, green, red, 0
        const std::uint32_t rgb =
            static_cast<std::uint32_t>(ico[at + 2] << 16 | ico[at + 1] << 8 | ico[at]);
        EXPECT_EQ(rgb, kStandardPalette[i]) << "colour " << i;
        EXPECT_EQ(ico[at + 3], 0);
    }
    // 40 + 64 + 512 colour bytes + 128 mask bytes = 744: nothing else fits.
    const std::size_t mask = bmp + 40 + 64 + 512;
    const auto opaque = std::count_if(ico.begin() + static_cast<long>(mask), ico.end(),
                                      [](std::uint8_t b) { return b != 0xFF; });
    EXPECT_GT(opaque, 0) << "the picture is all transparent";
}

}  // namespace

TEST(ProgramIcons, EachIsOneThirtyTwoPixelSixteenColourImageOf744Bytes) {
    const Bytes main = ToBytes(MainIconData());
    const Bytes maker = ToBytes(MakerIconData());
    {
        SCOPED_TRACE("MAINICON");
        ExpectOneSixteenColourIcon(main);
    }
    {
        SCOPED_TRACE("Image1");
        ExpectOneSixteenColourIcon(maker);
    }
    EXPECT_NE(main, maker) << "Image1 shows a picture of its own";
    EXPECT_EQ(kResourceLocale, 1031);
}

TEST(ProgramIcons, TheCommittedFilesAreWhatTheGeneratorDraws) {
    const std::string src = KESTIVAR_SOURCE_DIR "/app/resources/";
    // The program embeds the committed files as they are.
    EXPECT_EQ(ToBytes(MainIconData()), ReadFile(src + "Kestivar.ico"));
    EXPECT_EQ(ToBytes(MakerIconData()), ReadFile(src + "Maker.ico"));

    char dir[] = "/tmp/kestivar-icons-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string command = std::string(MAKE_ICONS) + " " + dir;
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(ReadFile(std::string(dir) + "/Kestivar.ico"), ReadFile(src + "Kestivar.ico"));
    EXPECT_EQ(ReadFile(std::string(dir) + "/Maker.ico"), ReadFile(src + "Maker.ico"));
    std::filesystem::remove_all(dir);
}

TEST(VersionBlock, FixedPartHoldsItsValues) {
    const TVersionInfo& v = ProgramVersionInfo();
    EXPECT_EQ(v.Locale, 1031);
    const TFixedFileInfo& f = v.Fixed;
    EXPECT_EQ(f.Signature, 0xFEEF04BDu);
    EXPECT_EQ(f.StrucVersion, 0x00010000u);
    EXPECT_EQ(f.FileVersion.MS, 0x00000001u);  // 0.1
    EXPECT_EQ(f.FileVersion.LS, 0x00000000u);  // .0.0
    EXPECT_EQ(f.ProductVersion.MS, 0x00000001u);
    EXPECT_EQ(f.ProductVersion.LS, 0x00000000u);
    EXPECT_EQ(f.FileFlagsMask, 0x3Fu);
    EXPECT_EQ(f.FileFlags, 0u);
    EXPECT_EQ(f.FileOS, 4u);    // VOS__WINDOWS32
    EXPECT_EQ(f.FileType, 1u);  // VFT_APP
    EXPECT_EQ(f.FileSubtype, 0u);
    EXPECT_EQ(f.FileDate.MS, 0u);
    EXPECT_EQ(f.FileDate.LS, 0u);
}

TEST(VersionBlock, StringTableHasItsKeysInOrderAndTheTranslation) {
    const TVersionInfo& v = ProgramVersionInfo();
    EXPECT_EQ(v.StringTable, "040704E4");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"CompanyName", "Oskerund"},
        {"FileDescription", "Small Kestivar Application (beta)"},
        {"FileVersion", "0.1.0.0"},
        {"InternalName", "vkKestivar"},
        {"LegalCopyright", "Copyright (C) 2002 Oskerund"},
        {"LegalTrademarks", ""},
        {"OriginalFilename", "Kestivar.exe"},
        {"ProductName", "vk :: Kestivar"},
        {"ProductVersion", "1.0.0.0"},
        {"Comments", "Still a Beta Version"},
    };
    std::vector<std::pair<std::string, std::string>> actual;
    for (const TVersionString& s : v.Strings) actual.emplace_back(s.Key, s.Value);
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(v.Translation.Language, 0x0407);
    EXPECT_EQ(v.Translation.CodePage, 0x04E4);
    EXPECT_EQ(MakeVersion(1, 2, 3, 4).MS, 0x00010002u);
    EXPECT_EQ(MakeVersion(1, 2, 3, 4).LS, 0x00030004u);
}

#ifdef KESTIVAR_PROGRAM
TEST(VersionBlock, IsCompiledIntoTheProgram) {
    const Bytes program = ReadFile(KESTIVAR_PROGRAM);
    ASSERT_FALSE(program.empty());
    for (const TVersionString& s : ProgramVersionInfo().Strings) {
        if (s.Value.empty()) continue;
        EXPECT_NE(std::search(program.begin(), program.end(), s.Value.begin(), s.Value.end()),
                  program.end())
            << s.Key;
    }
    const std::string table = "040704E4";
    EXPECT_NE(std::search(program.begin(), program.end(), table.begin(), table.end()),
              program.end());
}
#endif

TEST(DesktopEntry, NamesTheProgramItsIconAndAudioMidiCategories) {
    std::ifstream f(KESTIVAR_SOURCE_DIR "/app/resources/io.github.kestivar.Kestivar.desktop");
    ASSERT_TRUE(f);
    std::string line;
    std::getline(f, line);
    EXPECT_EQ(line, "[Desktop Entry]");
    std::map<std::string, std::string> keys;
    while (std::getline(f, line)) {
        ASSERT_FALSE(line.starts_with("[")) << "one group only: " << line;
        const auto eq = line.find('=');
        ASSERT_NE(eq, std::string::npos) << line;
        EXPECT_TRUE(keys.emplace(line.substr(0, eq), line.substr(eq + 1)).second) << line;
    }
    EXPECT_EQ(keys["Type"], "Application");
    EXPECT_EQ(keys["Name"], "Kestivar");
    EXPECT_FALSE(keys["Comment"].empty());
    EXPECT_EQ(keys["Exec"], "kestivar");
    EXPECT_EQ(keys["Icon"], "kestivar");
    EXPECT_EQ(keys["Terminal"], "false");
    std::vector<std::string> categories;
    std::stringstream list(keys["Categories"]);
    for (std::string c; std::getline(list, c, ';');) categories.push_back(c);
    // Midi needs Audio, and Audio the main category AudioVideo.
    EXPECT_EQ(categories, (std::vector<std::string>{"AudioVideo", "Audio", "Midi"}));
}

#ifdef KESTIVAR_THEME_DIR
namespace {
QImage ThemeIcon(int size) {
    QImage png;
    png.load(QStringLiteral(KESTIVAR_THEME_DIR "/%1x%1/apps/kestivar.png").arg(size), "PNG");
    return png.convertToFormat(QImage::Format_ARGB32);
}
}  // namespace

// The theme's pictures are drawn from the scalable icon at each size: at 32
// pixels they show what the program's icon shows, and the large ones are
// sharp, neither pixel blocks nor a smoothed enlargement.
TEST(ThemeIcons, EverySizeIsDrawnSharpFromTheScalableIconThatMatchesTheProgramIcon) {
    const Bytes ico = ToBytes(MainIconData());
    QImage icon;
    ASSERT_TRUE(icon.loadFromData(ico.data(), static_cast<int>(ico.size()), "ICO"));
    icon = icon.convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(icon.size(), QSize(32, 32));
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(ThemeIcon(size).size(), QSize(size, size));
    }

    // Same shape and colours as the program's icon: where either is opaque,
    // both are, and the colours are close.
    const QImage small = ThemeIcon(32);
    ASSERT_EQ(small.size(), QSize(32, 32));
    int shapeMismatch = 0, opaque = 0;
    double colourError = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const QRgb a = icon.pixel(x, y), b = small.pixel(x, y);
            const bool ia = qAlpha(a) == 255, ib = qAlpha(b) >= 128;
            if (ia != ib) ++shapeMismatch;
            if (!ia || qAlpha(b) < 250) continue;
            ++opaque;
            colourError += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                           std::abs(qBlue(a) - qBlue(b));
        }
    EXPECT_LE(shapeMismatch, 32 * 32 / 20) << "more than 5% of the outline differs";
    ASSERT_GT(opaque, 32 * 32 / 3);
    EXPECT_LT(colourError / opaque / 3, 40.0) << "mean difference per channel";

    // At 256 pixels: edges are drawn, not enlarged. An 8-fold blow-up of the
    // 32-pixel icon is uniform in every 8 x 8 block; a smoothed one has a
    // wide ramp at every edge, so many pixels between the flat colours.
    const QImage large = ThemeIcon(256);
    ASSERT_EQ(large.size(), QSize(256, 256));
    int mixedBlocks = 0, between = 0;
    for (int by = 0; by < 256; by += 8)
        for (int bx = 0; bx < 256; bx += 8) {
            bool mixed = false;
            for (int y = by; y < by + 8; ++y)
                for (int x = bx; x < bx + 8; ++x)
                    mixed = mixed || large.pixel(x, y) != large.pixel(bx, by);
            mixedBlocks += mixed;
        }
    const std::array<QRgb, 5> flat{qRgba(0, 0, 0, 0), qRgb(0, 0, 0), qRgb(0x80, 0x80, 0x80),
                                   qRgb(0xC0, 0xC0, 0xC0), qRgb(0, 0xFF, 0)};
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            QRgb p = large.pixel(x, y);
            if (qAlpha(p) == 0) p = qRgba(0, 0, 0, 0);
            between += std::find(flat.begin(), flat.end(), p) == flat.end();
        }
    EXPECT_GT(mixedBlocks, 50) << "the picture is made of 8 x 8 blocks";
    EXPECT_LT(between, 256 * 256 / 20) << "edges are blurred over many pixels";
}
#endif
