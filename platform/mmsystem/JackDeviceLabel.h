// The name shown for a JACK port that has no pretty name: its short name with
// as much of its client's name in front as fits the device name field.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mm {

inline constexpr std::size_t kDeviceNameBytes = 31;

inline std::string jackDeviceLabel(std::string_view client, std::string_view shortName) {
    std::string label;
    if (shortName.size() + 1 < kDeviceNameBytes) {
        std::size_t keep = kDeviceNameBytes - shortName.size() - 1;
        if (keep < client.size()) {  // cut the client's name at a character boundary
            while (keep > 0 && (static_cast<unsigned char>(client[keep]) & 0xC0) == 0x80) --keep;
            client = client.substr(0, keep);
        }
        if (!client.empty()) {
            label.append(client);
            label.push_back(':');
        }
    }
    label.append(shortName);
    return label;
}

}  // namespace mm
