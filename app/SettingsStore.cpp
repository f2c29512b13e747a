#include "SettingsStore.h"

#include "platform/registry/UserStore.h"
#include "platform/vcl/Registry.h"

#include <string>

namespace {
// The key as an absolute path for the registry class: "\Software\...".
std::string SettingsKey() {
    std::string path;
    for (const std::string& name : kestivar::registry::ProgramKey()) path += "\\" + name;
    return path;
}
}  // namespace

namespace {
std::string readName(TRegistry& registry, const char* name) {
    try {
        return registry.ReadString(name);
    } catch (...) {
        return {};
    }
}
}  // namespace

void LoadStoredSettings(std::int32_t& deviceIn, std::int32_t& deviceOut, std::int32_t& channelOut,
                        std::string& nameIn, std::string& nameOut) {
    deviceIn = 0;
    deviceOut = 0;
    channelOut = 0;
    nameIn.clear();
    nameOut.clear();
    TRegistry Registry;
    Registry.SetRootKey(HKEY_CURRENT_USER);
    try {
        // One open: the five come from one version of the file, even while
        // another program saves. The destructor closes a key left open.
        if (!Registry.OpenKey(SettingsKey(), false)) return;
        try {
            // The first value that cannot be read ends the reading; the ones
            // after it keep their defaults.
            deviceIn = Registry.ReadInteger("DeviceIn");
            deviceOut = Registry.ReadInteger("DeviceOut");
            channelOut = Registry.ReadInteger("ChannelOut");
        } catch (...) {
        }
        nameIn = readName(Registry, "DeviceInName");
        nameOut = readName(Registry, "DeviceOutName");
        Registry.CloseKey();
    } catch (...) {
        // The store itself says on stderr when it cannot read or save its file.
    }
}

void LoadStoredChoices(std::int32_t& deviceIn, std::int32_t& deviceOut, std::int32_t& channelOut) {
    std::string nameIn, nameOut;
    LoadStoredSettings(deviceIn, deviceOut, channelOut, nameIn, nameOut);
}

namespace {
// Writes the three values, then the names when given, under one open key: a
// refused write ends the writing, and what was written reaches the file in
// one change when the key is closed.
void SaveUnderOneKey(std::int32_t deviceIn, std::int32_t deviceOut, std::int32_t channelOut,
                     const std::string* nameIn, const std::string* nameOut) {
    TRegistry Registry;
    Registry.SetRootKey(HKEY_CURRENT_USER);
    try {
        if (Registry.OpenKey(SettingsKey(), true)) {
            Registry.WriteInteger("DeviceIn", deviceIn);
            Registry.WriteInteger("DeviceOut", deviceOut);
            Registry.WriteInteger("ChannelOut", channelOut);
            if (nameIn) Registry.WriteString("DeviceInName", *nameIn);
            if (nameOut) Registry.WriteString("DeviceOutName", *nameOut);
            Registry.CloseKey();
        }
    } catch (...) {
    }
}
}  // namespace

void SaveStoredChoices(std::int32_t deviceIn, std::int32_t deviceOut, std::int32_t channelOut) {
    SaveUnderOneKey(deviceIn, deviceOut, channelOut, nullptr, nullptr);
}

void SaveStoredChoices(std::int32_t deviceIn, std::int32_t deviceOut, std::int32_t channelOut,
                       const std::string& nameIn, const std::string& nameOut) {
    SaveUnderOneKey(deviceIn, deviceOut, channelOut, &nameIn, &nameOut);
}

void LoadStoredDeviceNames(std::string& deviceIn, std::string& deviceOut) {
    std::int32_t in = 0, out = 0, channel = 0;
    LoadStoredSettings(in, out, channel, deviceIn, deviceOut);
}

void SaveStoredDeviceNames(const std::string& deviceIn, const std::string& deviceOut) {
    TRegistry Registry;
    Registry.SetRootKey(HKEY_CURRENT_USER);
    try {
        // Both names reach the file together when the key is closed.
        if (Registry.OpenKey(SettingsKey(), true)) {
            Registry.WriteString("DeviceInName", deviceIn);
            Registry.WriteString("DeviceOutName", deviceOut);
            Registry.CloseKey();
        }
    } catch (...) {
    }
}
