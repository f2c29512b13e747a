// The devices a port component lists and the one it follows, written once
// for the input and the output port: the capability records of the listed
// devices, the wanted device (kept by identity), the hand-off of the layer's
// notices to the user-interface thread, and the rule that says whether the
// port closes and opens its device again after the devices changed.
#pragma once

#include "WantedDevice.h"
#include "platform/mmsystem/DeviceList.h"
#include "platform/mmsystem/mmsystem.h"
#include "platform/vcl/Classes.h"

#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

// What a port knows once the devices are listed again.
struct TReopenCase {
    bool Asked;     // the port is asked to be open (Using)
    bool Wanted;    // a device is wanted
    bool Open;      // the device is open now
    bool Listed;    // the wanted device is in the new listing
    bool Gone;      // the open device's connection has gone
    bool CameBack;  // the wanted device was away at the listing before
    bool NoDriver;  // the last open was not answered by the driver
    bool NotReady;  // the last open found the device there but not ready yet
};
struct TReopenSteps {
    bool Close;
    bool Open;
    bool operator==(const TReopenSteps&) const = default;
};
// Closes a device that left or lost its connection. Opens again only when
// the device came back or its connection went, so a device that refuses the
// open is not asked again at every change; an open the driver did not
// answer, or that found the device not ready yet, is tried again once the
// device is listed.
TReopenSteps ReopenRule(const TReopenCase& c) noexcept;

// Passes the layer's notice, on a driver's thread, to a call run on the
// user-interface thread. Listens from construction to destruction.
class TDeviceNotices final : mm::DeviceListener {
  public:
    explicit TDeviceNotices(std::function<void()> changed);
    ~TDeviceNotices();
    TDeviceNotices(const TDeviceNotices&) = delete;
    TDeviceNotices& operator=(const TDeviceNotices&) = delete;

  private:
    void devicesChanged() noexcept override;
    TQueuedCall FCall;
};

// The layer's calls of one direction.
template <class Caps>
struct TDeviceDirection {
    UINT (*NumDevs)();
    MMRESULT (*GetCaps)(UINT_PTR id, Caps* caps, UINT size);
    TWantedDevice::IdentityOf Identity;
    TWantedDevice::Find Find;
    const char* Kind;  // "Input" or "Output", in the name of a device that went while listed
};

template <class Caps>
class TFollowedDevices : public TWantedDevice {
  public:
    // Lists the devices into `caps` (room for `maxDevices`) and follows them:
    // `changed` runs on the user-interface thread after they changed.
    TFollowedDevices(const TDeviceDirection<Caps>& dir, Caps* caps, int maxDevices,
                     std::function<void()> changed)
        : TWantedDevice(dir.Identity, dir.Find),
          FDir(dir),
          FCaps(caps),
          FMax(maxDevices),
          FNotices(std::move(changed)) {
        List();
    }

    int NumDevs() const noexcept { return FNumDevs; }

    // Lists again: the first NumDevs capability records and their identities.
    // A wanted device listed beyond them takes the last entry, so that a
    // device listed before it cannot push it off the list.
    void List() {
        const UINT n = FDir.NumDevs();
        FNumDevs = n > static_cast<UINT>(FMax) ? FMax : static_cast<int>(n);
        std::vector<UINT> layer(static_cast<std::size_t>(FNumDevs));
        for (int i = 0; i < FNumDevs; ++i)
            layer[static_cast<std::size_t>(i)] = static_cast<UINT>(i);
        if (FNumDevs == FMax && !Wanted().empty()) {
            const int at = FDir.Find(Wanted());
            if (at >= FMax) layer.back() = static_cast<UINT>(at);
        }
        for (int i = 0; i < FNumDevs; ++i) {
            if (FDir.GetCaps(layer[static_cast<std::size_t>(i)], &FCaps[i], sizeof(Caps)) !=
                MMSYSERR_NOERROR) {
                // The device went away between counting and asking: keep a name.
                std::snprintf(FCaps[i].szPname, sizeof FCaps[i].szPname, "%s %d (unavailable)",
                              FDir.Kind, i + 1);
            }
        }
        Listed(std::move(layer));
    }

    // After a notice: lists again, and says where the wanted device is now
    // (-1 when away) and what the port does with it. `gone()` asks the open
    // device's connection, only when the rule needs it.
    struct TRelisting {
        int Index;
        TReopenSteps Steps;
    };
    template <class Gone>
    TRelisting Relist(bool asked, bool open, MMRESULT lastOpen, Gone&& gone) {
        List();
        const auto [index, cameBack] = Relisted();
        const bool wanted = !Wanted().empty();
        const bool listed = index >= 0;
        const TReopenCase c{asked,
                            wanted,
                            open,
                            listed,
                            asked && wanted && open && listed && gone(),
                            cameBack,
                            lastOpen == MMSYSERR_NODRIVER,
                            lastOpen == MIDIERR_NOTREADY};
        return {index, ReopenRule(c)};
    }

  private:
    TDeviceDirection<Caps> FDir;
    Caps* FCaps;
    int FMax;
    int FNumDevs = 0;
    TDeviceNotices FNotices;
};
