// Device names as the capability records hold them: at most 31 bytes, never
// a UTF-8 character cut in half.
#pragma once

#include "mmsystem.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace mm {

inline constexpr std::size_t kDeviceNameBytes = MAXPNAMELEN - 1;

// The length of the longest start of `text` that has at most `max` bytes and
// ends on a character boundary.
constexpr std::size_t utf8Cut(std::string_view text, std::size_t max) noexcept {
    if (text.size() <= max) return text.size();
    std::size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return n;
}

// Copies a device name into a fixed field: at most size - 1 bytes, cut at a
// UTF-8 character boundary, trailing spaces trimmed, always terminated.
void copyDeviceName(const std::string& name, char* field, std::size_t size) noexcept;

}  // namespace mm
