// What the input and the output port component share: the devices they list
// and follow, the device they are pointed at (Port, or the wanted identity),
// whether they are asked to be open (Using), and the rule that closes and
// opens the device when those change or the devices come and go. Each
// component says only how its device is opened, closed and found gone.
#pragma once

#include "FollowedDevices.h"
#include "platform/mmsystem/mmsystem.h"
#include "platform/vcl/Classes.h"

#include <memory>
#include <string>

template <class Caps>
class TDevicePort : public TComponent {
  public:
    static constexpr int MaxDevices = 12;

    bool Using() const noexcept { return FAsked; }
    void SetUsing(bool value);
    int Port() const noexcept { return FPort; }
    void SetPort(int index);
    int NumDevs() const noexcept { return FDevices.NumDevs(); }

    MMRESULT OpenResult() const noexcept { return FOpenResult; }
    MMRESULT CloseResult() const noexcept { return FCloseResult; }

    // Capability records of the listed devices; the first NumDevs are filled.
    std::unique_ptr<Caps[]> FDevCaps = std::make_unique<Caps[]>(MaxDevices);

    // Devices that come and go. The port lists them again when they change
    // and then raises OnDevicesChange, on the user-interface thread. The
    // device it was pointed at stays the wanted one: while Using is true it
    // is closed when it goes and opened again when it comes back.
    void SetOnDevicesChange(TNotifyEvent e) noexcept { FOnDevicesChange = e; }
    // The identity of listed device `index`; empty when there is none.
    std::string Identity(int index) const { return FDevices.Identity(index); }
    // The index of the listed device `identity` names; -1 when not listed.
    int IndexOf(const std::string& identity) const { return FDevices.IndexOf(identity); }
    // The wanted device's identity: set with Port, or on its own when the
    // device is not listed now (an open then fails and opens nothing).
    const std::string& Wanted() const noexcept { return FDevices.Wanted(); }
    void SetWanted(const std::string& identity);
    // True while the device is open.
    bool Opened() const noexcept { return FOpen; }

  protected:
    TDevicePort(TComponent* AOwner, const TDeviceDirection<Caps>& direction);

    // Opens the device at FPort (nothing when the wanted one is away) and
    // sets FOpenResult and FOpen; closes it and sets FCloseResult and FOpen.
    virtual void OpenDevice() = 0;
    virtual void CloseDevice() = 0;
    // True when the open device's connection has gone.
    virtual bool DeviceGone() const noexcept = 0;

    int FPort = 0;
    bool FOpen = false;
    MMRESULT FOpenResult = 0;
    MMRESULT FCloseResult = 0;
    TFollowedDevices<Caps> FDevices;

  private:
    void DevicesChanged();

    bool FAsked = false;  // behind Using
    TNotifyEvent FOnDevicesChange;
};

extern template class TDevicePort<MIDIINCAPSA>;
extern template class TDevicePort<MIDIOUTCAPSA>;
