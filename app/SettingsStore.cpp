#include "SettingsStore.h"

#include "platform/vcl/Registry.h"

namespace {
const char* const kSettingsKey = "\\Software\\Oskerund\\Kestivar";
}

void LoadStoredChoices(std::int32_t& deviceIn, std::int32_t& deviceOut, std::int32_t& channelOut) {
    deviceIn = 0;
    deviceOut = 0;
    channelOut = 0;
    TRegistry Registry;
    Registry.SetRootKey(HKEY_CURRENT_USER);
    try {
        // The first value that cannot be read ends the reading; the ones after
        // it keep their defaults. The destructor closes a key left open.
        if (Registry.OpenKey(kSettingsKey, false)) {
            deviceIn = Registry.ReadInteger("DeviceIn");
            deviceOut = Registry.ReadInteger("DeviceOut");
            channelOut = Registry.ReadInteger("ChannelOut");
            Registry.CloseKey();
        }
    } catch (...) {
        // Nothing about the store is ever reported.
    }
}

void SaveStoredChoices(std::int32_t deviceIn, std::int32_t deviceOut, std::int32_t channelOut) {
    TRegistry Registry;
    Registry.SetRootKey(HKEY_CURRENT_USER);
    try {
        // A refused write ends the writing; what was written before it stays.
        if (Registry.OpenKey(kSettingsKey, true)) {
            Registry.WriteInteger("DeviceIn", deviceIn);
            Registry.WriteInteger("DeviceOut", deviceOut);
            Registry.WriteInteger("ChannelOut", channelOut);
            Registry.CloseKey();
        }
    } catch (...) {
    }
}

namespace {
std::string readName(TRegistry& registry, const char* name) {
    try {
        return registry.ReadString(name);
    } catch (...) {
        return {};
    }
}
}  // namespace

void LoadStoredDeviceNames(std::string& deviceIn, std::string& deviceOut) {
    deviceIn.clear();
    deviceOut.clear();
    TRegistry Registry;
    Registry.SetRootKey(HKEY_CURRENT_USER);
    try {
        if (Registry.OpenKey(kSettingsKey, false)) {
            deviceIn = readName(Registry, "DeviceInName");
            deviceOut = readName(Registry, "DeviceOutName");
        }
    } catch (...) {
    }
}

void SaveStoredDeviceNames(const std::string& deviceIn, const std::string& deviceOut) {
    TRegistry Registry;
    Registry.SetRootKey(HKEY_CURRENT_USER);
    try {
        if (Registry.OpenKey(kSettingsKey, true)) {
            Registry.WriteString("DeviceInName", deviceIn);
            Registry.WriteString("DeviceOutName", deviceOut);
        }
    } catch (...) {
    }
}
