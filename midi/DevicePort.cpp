/*
 * Carries out the port rules shared by input and output. Using, Port and the wanted identity each
 * decide whether the device is closed and reopened. A change in the devices lists them again and
 * applies the reopen steps before raising OnDevicesChange.
 */
#include "DevicePort.h"

template <class Caps>
TDevicePort<Caps>::TDevicePort(TComponent* AOwner, const TDeviceDirection<Caps>& direction)
    : TComponent(AOwner),
      FDevices(direction, FDevCaps.get(), MaxDevices, [this] { DevicesChanged(); }) {}

template <class Caps>
void TDevicePort<Caps>::SetUsing(bool value) {
    // Opens or closes only when Using actually changes, so setting the same value twice does
    // nothing.
    if (value && !FAsked) OpenDevice();
    if (!value && FAsked) CloseDevice();
    FAsked = value;
}

template <class Caps>
void TDevicePort<Caps>::SetPort(int index) {
    // An index at or past NumDevs is ignored; -1 passes and, through Want, wants no device.
    if (index >= NumDevs()) return;
    FDevices.Want(index);
    if (!FAsked) {
        FPort = index;
        return;
    }
    CloseDevice();
    FPort = index;
    OpenDevice();
}

template <class Caps>
void TDevicePort<Caps>::SetWanted(const std::string& identity) {
    const int index = IndexOf(identity);
    if (identity.empty() || index >= 0) {
        SetPort(identity.empty() ? -1 : index);
        return;
    }
    FDevices.WantAbsent(identity);
    if (!FAsked) return;
    CloseDevice();
    OpenDevice();  // opens nothing: the wanted device is away
}

template <class Caps>
void TDevicePort<Caps>::DevicesChanged() {
    const auto [index, steps] =
        FDevices.Relist(FAsked, FOpen, FOpenResult, [this] { return DeviceGone(); });
    if (index >= 0) FPort = index;
    if (steps.Close) CloseDevice();
    if (steps.Open) OpenDevice();
    if (FOnDevicesChange.Assigned()) FOnDevicesChange(this);
}

template class TDevicePort<MIDIINCAPSA>;
template class TDevicePort<MIDIOUTCAPSA>;
