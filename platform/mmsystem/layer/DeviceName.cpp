/*
 * Makes driver-supplied device names fit to show and to store in a fixed char field. A name is
 * decoded as UTF-8 with malformed sequences read as U+FFFD; bidi controls are dropped, C0 controls
 * and DEL become control pictures, and C1 controls are replaced. safeDeviceName falls back to the
 * plain name, then to "?", when nothing visible remains.
 */
#include "platform/mmsystem/DeviceName.h"

#include <cstdint>
#include <cstring>

namespace mm {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Reads one UTF-8 character at `i` and moves past it; a malformed one reads
// as U+FFFD and moves one byte on.
char32_t nextChar(std::string_view s, std::size_t& i) noexcept {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: 110xxxxx is 2, 1110xxxx is 3 and 11110xxx is 4; a
    // continuation byte or 0xF8 and up gives 0.
    std::size_t len = b < 0x80           ? 1
                      : (b >> 5) == 0x6  ? 2
                      : (b >> 4) == 0xE  ? 3
                      : (b >> 3) == 0x1E ? 4
                                         : 0;
    if (len == 0 || i + len > s.size()) {
        ++i;
        return b < 0x80 ? b : kReplacement;
    }
    // Keeps the lead byte's payload bits; for a two-byte lead the mask is 0xFF >> 3 = 0x1F, so
    // 0xC3 contributes 0x03.
    char32_t c = len == 1 ? b : b & (0xFF >> (len + 1));
    for (std::size_t k = 1; k < len; ++k) {
        const auto t = static_cast<unsigned char>(s[i + k]);
        if ((t & 0xC0) != 0x80) {
            // Only the lead byte is consumed, so the offending byte is read again as the start of
            // the next character.
            ++i;
            return kReplacement;
        }
        c = c << 6 | (t & 0x3F);
    }
    constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    i += len;
    // Overlong forms fail the minimum check: C0 80 decodes to 0, which is below 0x80, so it reads
    // as U+FFFD after both bytes are consumed.
    if (c < kSmallest[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kReplacement;
    return c;
}

void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | c >> 6));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | c >> 12));
        out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | c >> 18));
        out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

bool isBidiControl(char32_t c) noexcept {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

// Cleans `name`; false when nothing visible is left.
bool clean(std::string_view name, std::string& out) {
    out.clear();
    bool visible = false;
    for (std::size_t i = 0; i < name.size();) {
        const char32_t c = nextChar(name, i);
        if (isBidiControl(c)) continue;
        if (c < 0x20) {
            // A tab, 0x09, becomes U+2409.
            append(out, 0x2400 + c);  // the control's picture
        } else if (c == 0x7F) {
            append(out, 0x2421);
        } else if (c >= 0x80 && c < 0xA0) {
            append(out, kReplacement);
        } else {
            append(out, c);
            // Spaces, the no-break and ideographic spaces and U+2000 to U+200D are kept but do not
            // count as visible, so an all-blank name falls back.
            if (c != ' ' && c != 0xA0 && c != 0x3000 && !(c >= 0x2000 && c <= 0x200D))
                visible = true;
        }
    }
    return visible;
}

}  // namespace

std::string safeDeviceName(std::string_view name, std::string_view plain) {
    std::string out;
    if (clean(name, out) || clean(plain, out)) return out;
    return "?";
}

void copyDeviceName(const std::string& name, char* field, std::size_t size) noexcept {
    if (size == 0) return;
    std::size_t n = utf8Cut(name, size - 1);
    while (n > 0 && name[n - 1] == ' ') --n;
    std::memcpy(field, name.data(), n);
    std::memset(field + n, 0, size - n);
}

}  // namespace mm
