// The three stored choices of the main window in the current user's registry
// key "\Software\Oskerund\Kestivar": the bodies of TFormMain's LoadSettings
// and SaveSettings, apart from the window so they can be tested alone.
#pragma once

#include <cstdint>
#include <string>

// Sets the three to 0, then reads "DeviceIn", "DeviceOut" and "ChannelOut" in
// that order; the first failed read ends the reading. Never throws.
void LoadStoredChoices(std::int32_t& deviceIn, std::int32_t& deviceOut, std::int32_t& channelOut);

// Writes the three values, creating the key when it is missing; a failed write
// ends the writing. Never throws.
void SaveStoredChoices(std::int32_t deviceIn, std::int32_t deviceOut, std::int32_t channelOut);
// The same, with the identities of the chosen devices after the three values,
// all in one save.
void SaveStoredChoices(std::int32_t deviceIn, std::int32_t deviceOut, std::int32_t channelOut,
                       const std::string& nameIn, const std::string& nameOut);

// The three values as LoadStoredChoices reads them and the two names as
// LoadStoredDeviceNames reads them, all through one open of the key, so all
// five come from one version of the file. Never throws.
void LoadStoredSettings(std::int32_t& deviceIn, std::int32_t& deviceOut, std::int32_t& channelOut,
                        std::string& nameIn, std::string& nameOut);

// The identities of the chosen devices, "DeviceInName" and "DeviceOutName"
// (REG_SZ) beside the three values. A name that is missing or not a string
// reads as empty; the three values' rules do not depend on them. Never throw.
void LoadStoredDeviceNames(std::string& deviceIn, std::string& deviceOut);
void SaveStoredDeviceNames(const std::string& deviceIn, const std::string& deviceOut);
