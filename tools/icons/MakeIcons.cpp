// Draws the program's two icons and writes them as Windows icon files: one
// 32 x 32 image of 16 colours (4 bits per pixel, the standard 16-colour
// palette) with a transparency mask, 744 bytes of image data each.
//
//   make_icons OUTPUT_DIR   writes Kestivar.ico and Maker.ico there
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kSize = 32;

// The standard 16-colour palette, as red, green, blue.
constexpr std::array<std::array<std::uint8_t, 3>, 16> kPalette{{
    {0x00, 0x00, 0x00},
    {0x80, 0x00, 0x00},
    {0x00, 0x80, 0x00},
    {0x80, 0x80, 0x00},
    {0x00, 0x00, 0x80},
    {0x80, 0x00, 0x80},
    {0x00, 0x80, 0x80},
    {0xC0, 0xC0, 0xC0},
    {0x80, 0x80, 0x80},
    {0xFF, 0x00, 0x00},
    {0x00, 0xFF, 0x00},
    {0xFF, 0xFF, 0x00},
    {0x00, 0x00, 0xFF},
    {0xFF, 0x00, 0xFF},
    {0x00, 0xFF, 0xFF},
    {0xFF, 0xFF, 0xFF},
}};

enum Colour : std::int8_t {
    Clear = -1,
    Black = 0,
    Maroon = 1,
    Green = 2,
    Navy = 4,
    Silver = 7,
    Grey = 8,
    Red = 9,
    Lime = 10,
    Yellow = 11,
    White = 15,
};

// Palette indexes, row 0 at the top; Clear is transparent.
struct Canvas {
    std::array<std::array<std::int8_t, kSize>, kSize> px{};
    Canvas() {
        for (auto& row : px) row.fill(Clear);
    }
    void Set(int x, int y, Colour c) {
        if (x >= 0 && x < kSize && y >= 0 && y < kSize) px[y][x] = c;
    }
    void Rect(int x0, int y0, int x1, int y1, Colour c) {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) Set(x, y, c);
    }
    // Every pixel whose centre lies within r of (cx, cy).
    void Disc(double cx, double cy, double r, Colour c) {
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
                if (dx * dx + dy * dy <= r * r) Set(x, y, c);
            }
    }
    void Line(int x0, int y0, int x1, int y1, Colour c) {
        const int n = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
        for (int i = 0; i <= n; ++i) {
            const double t = n == 0 ? 0.0 : static_cast<double>(i) / n;
            Set(static_cast<int>(std::lround(x0 + t * (x1 - x0))),
                static_cast<int>(std::lround(y0 + t * (y1 - y0))), c);
        }
    }
};

// The program's icon: the face of a five-pin MIDI plug with an arrow
// pointing out of it to the right.
Canvas DrawProgramIcon() {
    Canvas c;
    const double cx = 11.5, cy = 15.5;
    c.Disc(cx, cy, 11.2, Black);  // outline
    c.Disc(cx, cy, 10.2, Grey);   // metal shell
    c.Disc(cx, cy, 7.7, Black);
    c.Disc(cx, cy, 6.8, Silver);  // insulator face
    c.Rect(11, 5, 12, 8, Black);  // key notch at the top
    // Five pins on the lower half-circle: left, lower left, bottom, lower
    // right, right.
    const double pi = 3.14159265358979;
    for (int i = 0; i < 5; ++i) {
        const double a = pi * i / 4.0;  // 0 = right ... pi = left
        const int x = static_cast<int>(std::lround(cx + 4.5 * std::cos(a) - 1.0));
        const int y = static_cast<int>(std::lround(cy + 4.5 * std::sin(a) - 1.0));
        c.Rect(x, y, x + 1, y + 1, Black);
    }
    // Arrow: shaft, then a head with a black outline.
    c.Rect(22, 13, 26, 18, Black);
    c.Rect(22, 14, 26, 17, Lime);
    for (int i = 0; i <= 5; ++i) {  // head from x 26 (widest) to x 31 (tip)
        const int x = 26 + i;
        c.Rect(x, 10 + i, x, 21 - i, Black);
        if (i < 5) c.Rect(x, 11 + i, x, 20 - i, Lime);
    }
    c.Rect(26, 11, 26, 20, Lime);
    c.Rect(25, 14, 26, 17, Lime);
    return c;
}

// The second icon, beside the maker's lines: a letter with a stamp.
Canvas DrawMakerIcon() {
    Canvas c;
    c.Rect(1, 6, 30, 25, Black);
    c.Rect(2, 7, 29, 24, White);
    c.Line(2, 7, 15, 17, Black);   // flap, left half
    c.Line(29, 7, 16, 17, Black);  // flap, right half
    c.Line(2, 24, 12, 15, Grey);   // fold lines towards the lower corners
    c.Line(29, 24, 19, 15, Grey);
    c.Rect(22, 9, 27, 14, Red);  // stamp
    c.Rect(23, 10, 26, 13, Yellow);
    c.Rect(24, 11, 25, 12, Navy);
    c.Rect(4, 20, 10, 20, Navy);  // address lines
    c.Rect(4, 22, 13, 22, Navy);
    c.Rect(2, 26, 31, 26, Grey);  // shadow
    c.Rect(31, 7, 31, 26, Grey);
    return c;
}

void Put16(std::vector<std::uint8_t>& out, unsigned v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// The image data of one icon: the bitmap header, the palette, the colour
// bits and the mask, rows bottom up.
std::vector<std::uint8_t> EncodeImage(const Canvas& c) {
    std::vector<std::uint8_t> img;
    Put32(img, 40);         // header size
    Put32(img, kSize);      // width
    Put32(img, kSize * 2);  // height of colour bits plus mask
    Put16(img, 1);          // planes
    Put16(img, 4);          // bits per pixel
    Put32(img, 0);          // no compression
    Put32(img, kSize * kSize / 2 + kSize * kSize / 8);
    Put32(img, 0);
    Put32(img, 0);
    Put32(img, 0);  // all 16 colours used
    Put32(img, 0);
    for (const auto& rgb : kPalette) {
        img.push_back(rgb[2]);
        img.push_back(rgb[1]);
        img.push_back(rgb[0]);
        img.push_back(0);
    }
    for (int y = kSize - 1; y >= 0; --y)
        for (int x = 0; x < kSize; x += 2) {
            const auto a = static_cast<unsigned>(std::max<int>(c.px[y][x], 0));
            const auto b = static_cast<unsigned>(std::max<int>(c.px[y][x + 1], 0));
            img.push_back(static_cast<std::uint8_t>(a << 4 | b));
        }
    for (int y = kSize - 1; y >= 0; --y)
        for (int x = 0; x < kSize; x += 8) {
            unsigned bits = 0;
            for (int i = 0; i < 8; ++i)
                if (c.px[y][x + i] == Clear) bits |= 0x80u >> i;
            img.push_back(static_cast<std::uint8_t>(bits));
        }
    return img;
}

std::vector<std::uint8_t> EncodeIconFile(const Canvas& c) {
    const std::vector<std::uint8_t> img = EncodeImage(c);
    std::vector<std::uint8_t> out;
    Put16(out, 0);  // reserved
    Put16(out, 1);  // icon
    Put16(out, 1);  // one image
    out.push_back(kSize);
    out.push_back(kSize);
    out.push_back(16);  // colours
    out.push_back(0);
    Put16(out, 1);  // planes
    Put16(out, 4);  // bits per pixel
    Put32(out, static_cast<std::uint32_t>(img.size()));
    Put32(out, 6 + 16);  // the image follows the directory
    out.insert(out.end(), img.begin(), img.end());
    return out;
}

bool Write(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
    f.close();
    if (!f) std::fprintf(stderr, "make_icons: cannot write %s\n", path.c_str());
    return static_cast<bool>(f);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_icons OUTPUT_DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    const bool ok = Write(dir + "/Kestivar.ico", EncodeIconFile(DrawProgramIcon())) &&
                    Write(dir + "/Maker.ico", EncodeIconFile(DrawMakerIcon()));
    return ok ? 0 : 1;
}
