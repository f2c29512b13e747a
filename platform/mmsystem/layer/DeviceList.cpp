/*
 * Keeps, for each direction, the device list last handed to callers along with the driver it came
 * from, so an index keeps naming the device listed there after the driver's order changes.
 * takeListing refreshes a list, and listedEntry retakes it only when the driver differs from the
 * recorded one. Identity lookups try exact identity across the whole list before alias matches.
 * Device-change notices are coalesced by a pending flag that the next listing clears, and are
 * passed to registered listeners while their mutex is held.
 */
#include "platform/mmsystem/DeviceList.h"

#include "ListedDevices.h"
#include "NeverDestroyed.h"
#include "platform/mmsystem/MidiDriver.h"
#include "platform/mmsystem/mmsystem.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <vector>

namespace mm {

namespace {

// The listeners and listings are never destroyed: a port component still
// alive when the program ends leaves them from its destructor.
std::mutex gListenersMutex;  // held while a notice is passed on
// Set by the first reportDeviceChange after a listing and cleared by the next takeLocked; while it
// is set, further changes notify no one.
std::atomic<bool> gNoticePending{false};

std::vector<DeviceListener*>& listeners() {
    static NeverDestroyed<std::vector<DeviceListener*>> l;
    return l.get();
}

struct Listing {
    // Weak, so a kept listing does not keep a replaced driver alive; once that driver is gone,
    // lock() yields null, which differs from any live driver.
    std::weak_ptr<Driver> driver;
    std::vector<DeviceEntry> entries;
};
std::mutex gListingMutex;

Listing& listingOf(detail::Direction dir) {
    static NeverDestroyed<std::array<Listing, 2>> listings;
    return listings.get()[dir == detail::Direction::input ? 0 : 1];
}

std::vector<DeviceEntry> devicesOf(Driver& driver, detail::Direction dir) {
    return dir == detail::Direction::input ? driver.inputDevices() : driver.outputDevices();
}

// The caller holds gListingMutex.
void takeLocked(const std::shared_ptr<Driver>& driver, detail::Direction dir) {
    // Cleared first: a change made while the list is taken is noticed again.
    gNoticePending.store(false, std::memory_order_release);
    Listing& l = listingOf(dir);
    l.entries = devicesOf(*driver, dir);
    l.driver = driver;
}

std::string identityAt(detail::Direction dir, UINT index) {
    std::lock_guard lock(gListingMutex);
    const Listing& l = listingOf(dir);
    // An index past the kept list, including any index before a first listing, yields an empty
    // identity.
    return index < l.entries.size() ? l.entries[index].identity : std::string{};
}

int find(detail::Direction dir, const std::string& identity) {
    std::lock_guard lock(gListingMutex);
    const Listing& l = listingOf(dir);
    // Two passes, so an exact identity anywhere in the list wins over an alias match at an earlier
    // index; -1 when neither pass finds it.
    for (std::size_t i = 0; i < l.entries.size(); ++i)
        if (l.entries[i].identity == identity) return static_cast<int>(i);
    for (std::size_t i = 0; i < l.entries.size(); ++i)
        if (sameDevice(l.entries[i], identity)) return static_cast<int>(i);
    return -1;
}

}  // namespace

std::string inputIdentity(UINT index) {
    return identityAt(detail::Direction::input, index);
}
std::string outputIdentity(UINT index) {
    return identityAt(detail::Direction::output, index);
}
int findInput(const std::string& identity) {
    return find(detail::Direction::input, identity);
}
int findOutput(const std::string& identity) {
    return find(detail::Direction::output, identity);
}

bool sameDevice(const DeviceEntry& entry, const std::string& wanted,
                const std::vector<std::string>& wantedAliases) {
    // An empty wanted identity matches nothing, even an entry whose identity is also empty.
    if (wanted.empty()) return false;
    if (entry.identity == wanted) return true;
    // Matching works both ways: the wanted identity may be one of the entry's aliases, or the
    // entry's identity may be one of the wanted aliases.
    if (std::find(entry.aliases.begin(), entry.aliases.end(), wanted) != entry.aliases.end())
        return true;
    return std::find(wantedAliases.begin(), wantedAliases.end(), entry.identity) !=
           wantedAliases.end();
}

std::optional<std::size_t> findListed(const std::vector<DeviceEntry>& now,
                                      const DeviceEntry& listed) {
    for (std::size_t i = 0; i < now.size(); ++i)
        if (now[i].identity == listed.identity) return i;
    // Runs only when no exact identity matches, and passes the listed entry's aliases so that a
    // device known under another identity is still found.
    for (std::size_t i = 0; i < now.size(); ++i)
        if (sameDevice(now[i], listed.identity, listed.aliases)) return i;
    return std::nullopt;
}

namespace {
// Takes the list by value so that each name can be moved out rather than copied.
std::vector<std::string> namesOf(std::vector<DeviceEntry> devices) {
    std::vector<std::string> v;
    v.reserve(devices.size());
    for (DeviceEntry& d : devices) v.push_back(std::move(d.name));
    return v;
}
}  // namespace

std::vector<std::string> Driver::inputNames() {
    return namesOf(inputDevices());
}

std::vector<std::string> Driver::outputNames() {
    return namesOf(outputDevices());
}

ServiceState midiServiceState() noexcept {
    try {
        return activeDriver()->serviceState();
    } catch (...) {  // no driver could be made
        // Reported as gone, so callers asking for the state never see an exception.
        return ServiceState::gone;
    }
}

void reportDeviceChange() noexcept {
    // exchange returns the previous value, so only the call that flips false to true notifies;
    // three changes before the next listing make one devicesChanged round.
    if (gNoticePending.exchange(true, std::memory_order_acq_rel)) return;
    // Held across the calls, so removeDeviceListener cannot return while a notice is still being
    // passed to that listener.
    std::lock_guard lock(gListenersMutex);
    for (DeviceListener* l : listeners()) l->devicesChanged();
}

void addDeviceListener(DeviceListener* listener) {
    std::lock_guard lock(gListenersMutex);
    listeners().push_back(listener);
}

void removeDeviceListener(DeviceListener* listener) {
    std::lock_guard lock(gListenersMutex);
    std::vector<DeviceListener*>& all = listeners();
    // Erases every copy, so a listener added twice is removed by one call.
    all.erase(std::remove(all.begin(), all.end(), listener), all.end());
}

namespace detail {

std::size_t takeListing(const std::shared_ptr<Driver>& driver, Direction dir) {
    std::lock_guard lock(gListingMutex);
    takeLocked(driver, dir);
    // The size is read under the same lock as the take, so the count matches the list that later
    // indexes refer to.
    return listingOf(dir).entries.size();
}

std::optional<DeviceEntry> listedEntry(const std::shared_ptr<Driver>& driver, Direction dir,
                                       std::size_t index) {
    std::lock_guard lock(gListingMutex);
    Listing& l = listingOf(dir);
    // Compares owning pointers: a list kept for another driver, or for one since destroyed, is
    // retaken before indexing.
    if (l.driver.lock() != driver) takeLocked(driver, dir);
    if (index >= l.entries.size()) return std::nullopt;
    // Returns a copy, so the entry stays valid after the lock is released and the list is retaken.
    return l.entries[index];
}

}  // namespace detail

}  // namespace mm
