// The identities of a port's listed devices and the device the port wants,
// shared by the input and the output port. The wanted device is kept by
// identity: it stays wanted while it is away and is found again, under a new
// index or a new name, when it comes back.
#pragma once

#include "platform/mmsystem/mmsystem.h"

#include <string>
#include <vector>

class TWantedDevice {
  public:
    // How the layer names a listed device and finds one by any of its names.
    using IdentityOf = std::string (*)(UINT index);
    using Find = int (*)(const std::string& identity);

    TWantedDevice(IdentityOf identityOf, Find find) noexcept
        : FIdentityOf(identityOf), FFind(find) {}

    // Takes the identities of the devices the layer lists now at `layer`
    // (the port's entry i is the layer's device layer[i]).
    void Listed(std::vector<UINT> layer);
    // The layer's index of entry `index`; an index outside the entries as it
    // is (the mapper, or one the layer refuses).
    UINT LayerIndex(int index) const noexcept;
    // The identity of listed device `index`; empty when there is none.
    std::string Identity(int index) const;
    // The index of the listed device `identity` names, by identity or by
    // another name of it (an alias, a name before a rename); -1 when absent.
    int IndexOf(const std::string& identity) const;

    const std::string& Wanted() const noexcept { return FWanted; }
    // Wants listed device `index` (none for an index outside the list).
    void Want(int index);
    // Wants a device that is not listed now.
    void WantAbsent(const std::string& identity);
    // True when a device is wanted and not listed: nothing may be opened.
    bool Absent() const { return !FWanted.empty() && IndexOf(FWanted) < 0; }

    // After a new listing: where the wanted device is now (-1 when away; its
    // identity follows a rename) and whether it came back since the listing
    // before.
    struct Where {
        int index;
        bool cameBack;
    };
    Where Relisted();

  private:
    IdentityOf FIdentityOf;
    Find FFind;
    std::vector<std::string> FIdentities;  // of the listed devices
    std::vector<UINT> FLayer;              // their indexes in the layer's list
    std::string FWanted;
    bool FWantedListed = false;  // the wanted device was in the last listing
};
