// The name shown for a JACK port that has no pretty name: its short name with
// as much of its client's name in front as fits the device name field.
#pragma once

#include "platform/mmsystem/DeviceName.h"

#include <string>
#include <string_view>

namespace mm {

inline std::string jackDeviceLabel(std::string_view client, std::string_view shortName) {
    std::string label;
    if (shortName.size() + 1 < kDeviceNameBytes) {
        client = client.substr(0, utf8Cut(client, kDeviceNameBytes - shortName.size() - 1));
        if (!client.empty()) {
            label.append(client);
            label.push_back(':');
        }
    }
    label.append(shortName);
    return label;
}

}  // namespace mm
