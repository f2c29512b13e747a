/*
 * Encodes and decodes single OSC messages. A message is an address string, a comma-led type-tag
 * string, then big-endian 32-bit integers and floats and zero-padded strings. EncodeOsc writes
 * through PutString and PutWord. DecodeOsc walks the bytes with Reader, which checks each bound
 * and padding byte. Bundles, unknown tags, truncated arguments and trailing bytes are refused,
 * with the reason in `why`.
 */
#include "OscMessage.h"

#include <bit>
#include <cstdio>
#include <cstring>

namespace {

// The do-while always adds the terminator. For example, "abc" takes 3+1 = 4 bytes, and "abcd"
// takes 4+4 = 8.
void PutString(std::vector<std::uint8_t>& out, const std::string& s) {
    out.insert(out.end(), s.begin(), s.end());
    // At least one terminating zero, then zeros to a multiple of four.
    do out.push_back(0);
    while (out.size() % 4 != 0);
}

// Writes the high byte first, as OSC requires.
void PutWord(std::vector<std::uint8_t>& out, std::uint32_t w) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(w >> shift));
}

class Reader {
  public:
    explicit Reader(std::span<const std::uint8_t> bytes) : FBytes(bytes) {}
    bool AtEnd() const { return FAt == FBytes.size(); }

    // A zero-terminated string padded to four bytes, all within the message.
    bool String(std::string& s) {
        const std::size_t left = FBytes.size() - FAt;
        // Searches only the bytes left, so a missing terminator fails instead of reading past the
        // message.
        const void* zero = std::memchr(FBytes.data() + FAt, 0, left);
        if (zero == nullptr) return false;
        const auto length = static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) -
                                                     (FBytes.data() + FAt));
        // The count includes the terminator. For example, length 3 pads to 4, and length 4 pads to
        // 8.
        const std::size_t padded = (length / 4 + 1) * 4;
        if (padded > left) return false;
        // Every padding byte must be zero, or the string is refused.
        for (std::size_t i = length; i < padded; ++i)
            if (FBytes[FAt + i] != 0) return false;
        s.assign(reinterpret_cast<const char*>(FBytes.data() + FAt), length);
        FAt += padded;
        return true;
    }

    bool Word(std::uint32_t& w) {
        // FAt only moves by checked amounts and never passes the size, so this subtraction cannot
        // wrap.
        if (FBytes.size() - FAt < 4) return false;
        w = 0;
        for (int i = 0; i < 4; ++i) w = (w << 8) | FBytes[FAt + static_cast<std::size_t>(i)];
        FAt += 4;
        return true;
    }

  private:
    std::span<const std::uint8_t> FBytes;
    std::size_t FAt = 0;
};

}  // namespace

const std::string* OscMessage::String(std::size_t index) const {
    return index < Arguments.size() ? std::get_if<std::string>(&Arguments[index]) : nullptr;
}

const std::int32_t* OscMessage::Int(std::size_t index) const {
    return index < Arguments.size() ? std::get_if<std::int32_t>(&Arguments[index]) : nullptr;
}

std::string OscMessage::Types() const {
    std::string types;
    // The tag is the character at the variant's index in "ifs". The alternatives must therefore
    // stay in the order int32, float, string.
    for (const OscArgument& a : Arguments) types += "ifs"[a.index()];
    return types;
}

std::vector<std::uint8_t> EncodeOsc(const OscMessage& message) {
    std::vector<std::uint8_t> out;
    PutString(out, message.Address);
    PutString(out, "," + message.Types());
    for (const OscArgument& a : message.Arguments) {
        if (const auto* i = std::get_if<std::int32_t>(&a))
            PutWord(out, static_cast<std::uint32_t>(*i));
        else if (const auto* f = std::get_if<float>(&a))
            PutWord(out, std::bit_cast<std::uint32_t>(*f));
        else
            PutString(out, std::get<std::string>(a));
    }
    return out;
}

std::optional<OscMessage> DecodeOsc(std::span<const std::uint8_t> bytes, std::string& why) {
    // OSC data comes in four-byte units. For example, a 10-byte packet is refused here before any
    // parsing.
    if (bytes.empty() || bytes.size() % 4 != 0) {
        why = "its length is not a multiple of four";
        return std::nullopt;
    }
    Reader in(bytes);
    OscMessage m;
    if (!in.String(m.Address) || !m.Address.starts_with('/')) {
        // A bundle's first byte is '#', which tells it apart from a plain message with a bad
        // address.
        why = bytes[0] == '#' ? "it is a bundle" : "it has no address";
        return std::nullopt;
    }
    std::string types;
    if (!in.String(types) || !types.starts_with(',')) {
        why = "it has no type tags";
        return std::nullopt;
    }
    // Starts at 1 to skip the leading comma.
    for (std::size_t t = 1; t < types.size(); ++t) {
        std::uint32_t w = 0;
        std::string s;
        switch (types[t]) {
            case 'i':
                // A break leaves the switch and falls to the truncation error below. A continue
                // moves on to the next tag.
                if (!in.Word(w)) break;
                m.Arguments.emplace_back(static_cast<std::int32_t>(w));
                continue;
            case 'f':
                if (!in.Word(w)) break;
                m.Arguments.emplace_back(std::bit_cast<float>(w));
                continue;
            case 's':
                if (!in.String(s)) break;
                m.Arguments.emplace_back(std::move(s));
                continue;
            default: {
                const auto c = static_cast<unsigned char>(types[t]);
                char tag[8];
                // A printable tag is shown quoted, any other in hex.
                std::snprintf(tag, sizeof tag, c > 0x20 && c < 0x7F ? "'%c'" : "0x%02X", c);
                why = std::string("it carries an argument of type ") + tag;
                return std::nullopt;
            }
        }
        why = "it ends inside an argument";
        return std::nullopt;
    }
    // Trailing bytes after the last argument make the whole message invalid.
    if (!in.AtEnd()) {
        why = "it has bytes after its last argument";
        return std::nullopt;
    }
    return m;
}
