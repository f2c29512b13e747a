// What the device layer keeps of the device lists: the list each direction
// was last listed with (midiInGetNumDevs and midiOutGetNumDevs take it), the
// identity behind each index, and notices when the devices change.
#pragma once

#include "MidiDriver.h"
#include "mmsystem.h"

#include <string>

namespace mm {

// The identity of entry `index` of the list last taken; empty when there is
// no such entry.
std::string inputIdentity(UINT index);
std::string outputIdentity(UINT index);
// The index in the list last taken of the device `identity` names, aliases
// included; -1 when it is not listed.
int findInput(const std::string& identity);
int findOutput(const std::string& identity);

// True when the device behind an open handle has gone; false for a handle
// that is not open.
bool inputDeviceGone(HMIDIIN handle) noexcept;
bool outputDeviceGone(HMIDIOUT handle) noexcept;

// The state of the service behind the active driver.
ServiceState midiServiceState() noexcept;

// Told, on a driver's own thread, that devices have come, gone or changed
// names. One notice is passed on until the devices are listed again.
class DeviceListener {
  public:
    virtual void devicesChanged() noexcept = 0;

  protected:
    ~DeviceListener() = default;
};

void addDeviceListener(DeviceListener* listener);
// After this returns the listener is not being called and will not be.
void removeDeviceListener(DeviceListener* listener);

}  // namespace mm
