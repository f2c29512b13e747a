/*
 * Keeps each listed device's identity beside its layer index and tracks the wanted device by
 * identity. This lets Relisted find it again after a new listing, under an alias or at a new
 * index.
 */
#include "WantedDevice.h"

void TWantedDevice::Listed(std::vector<UINT> layer) {
    FLayer = std::move(layer);
    FIdentities.clear();
    for (UINT at : FLayer) FIdentities.push_back(FIdentityOf(at));
}

UINT TWantedDevice::LayerIndex(int index) const noexcept {
    return index >= 0 && static_cast<std::size_t>(index) < FLayer.size()
               ? FLayer[static_cast<std::size_t>(index)]
               : static_cast<UINT>(index);
}

std::string TWantedDevice::Identity(int index) const {
    return index >= 0 && static_cast<std::size_t>(index) < FIdentities.size()
               ? FIdentities[static_cast<std::size_t>(index)]
               : std::string{};
}

int TWantedDevice::IndexOf(const std::string& identity) const {
    if (identity.empty()) return -1;
    const int count = static_cast<int>(FIdentities.size());
    for (int i = 0; i < count; ++i)
        if (FIdentities[static_cast<std::size_t>(i)] == identity) return i;
    // Found under another name: only if the layer's device there is still
    // the one this port listed.
    const int at = FFind(identity);
    if (at < 0) return -1;
    // The alias counts only when the entry at that layer index still has the identity the layer
    // reports for it now; a different device there gives -1.
    for (int i = 0; i < count; ++i)
        if (FLayer[static_cast<std::size_t>(i)] == static_cast<UINT>(at))
            return FIdentities[static_cast<std::size_t>(i)] == FIdentityOf(static_cast<UINT>(at))
                       ? i
                       : -1;
    return -1;
}

void TWantedDevice::Want(int index) {
    FWanted = Identity(index);
    FWantedListed = !FWanted.empty();
}

void TWantedDevice::WantAbsent(const std::string& identity) {
    FWanted = identity;
    FWantedListed = false;
}

TWantedDevice::Where TWantedDevice::Relisted() {
    const int index = IndexOf(FWanted);
    // Takes the listed identity, so a wanted device found by an old name follows the rename.
    if (index >= 0) FWanted = FIdentities[static_cast<std::size_t>(index)];
    // cameBack is true only when the device is listed now but was absent at the previous listing,
    // as after a replug.
    const bool cameBack = index >= 0 && !FWantedListed;
    FWantedListed = index >= 0;
    return {index, cameBack};
}
