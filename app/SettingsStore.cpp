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

void LoadStoredChoices(std::int32_t& deviceIn, std::int32_t& deviceOut, std::int32_t& channelOut) {
    deviceIn = 0;
    deviceOut = 0;
    channelOut = 0;
    TRegistry Registry;
    Registry.SetRootKey(HKEY_CURRENT_USER);
    try {
        // The first value that cannot be read ends the reading; the ones after
        // it keep their defaults. The destructor closes a key left open.
        if (Registry.OpenKey(SettingsKey(), false)) {
            deviceIn = Registry.ReadInteger("DeviceIn");
            deviceOut = Registry.ReadInteger("DeviceOut");
            channelOut = Registry.ReadInteger("ChannelOut");
            Registry.CloseKey();
        }
    } catch (...) {
        // The store itself says on stderr when it cannot read or save its file.
    }
}

void SaveStoredChoices(std::int32_t deviceIn, std::int32_t deviceOut, std::int32_t channelOut) {
    TRegistry Registry;
    Registry.SetRootKey(HKEY_CURRENT_USER);
    try {
        // A refused write ends the writing; what was written before it stays.
        // The values reach the file together when the key is closed.
        if (Registry.OpenKey(SettingsKey(), true)) {
            Registry.WriteInteger("DeviceIn", deviceIn);
            Registry.WriteInteger("DeviceOut", deviceOut);
            Registry.WriteInteger("ChannelOut", channelOut);
            Registry.CloseKey();
        }
    } catch (...) {
    }
}
