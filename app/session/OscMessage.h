// One OSC message as the session protocol uses it: an address and a list of
// 32-bit integers, floats and strings. Encoding and a bounds-checked decoding
// of the wire form (no bundles).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

using OscArgument = std::variant<std::int32_t, float, std::string>;

struct OscMessage {
    std::string Address;
    std::vector<OscArgument> Arguments;

    // The argument's value when it is there and of that type, else null.
    const std::string* String(std::size_t index) const;
    const std::int32_t* Int(std::size_t index) const;
    // The type tags, "ss" for two strings: what the message carries.
    std::string Types() const;
};

std::vector<std::uint8_t> EncodeOsc(const OscMessage& message);

// The message in `bytes`; null, with `why` saying what is wrong, when the
// bytes are not one whole, well-formed message of the three types.
std::optional<OscMessage> DecodeOsc(std::span<const std::uint8_t> bytes, std::string& why);
