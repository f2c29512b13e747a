#include "JackSession.h"

#include "JackDeviceLabel.h"
#include "platform/mmsystem/ClientName.h"

#include <jack/metadata.h>
#include <jack/midiport.h>

#include <algorithm>
#include <cstring>

namespace mm {

using namespace jack;

namespace {

void quiet(const char*) {}

// What libjack says while the server thread makes a port, for the reason of
// a failed open; elsewhere (the process thread included) its words are
// dropped, as before.
thread_local std::string* tJackWords = nullptr;
void collect(const char* text) {
    if (!tJackWords || !text) return;
    if (!tJackWords->empty()) *tJackWords += "; ";
    *tJackWords += text;
}

// The words of a JACK call that answered `code`.
std::string jackAnswer(const char* call, int code) {
    std::string s = std::string(call) + " answered " + std::to_string(code);
    if (code > 0) s += std::string(" (") + std::strerror(code) + ")";
    return s;
}

}  // namespace

JackDriver::Core::Core() : calls([this] { return tend(); }, [] { reportDeviceChange(); }) {}

std::optional<std::chrono::milliseconds> JackDriver::Core::tend() {
    if (quit.load()) return std::nullopt;
    const auto now = Clock::now();
    if (lost.exchange(false)) {
        closeSession();
        nextTry_ = now + kRetry;
        reportDeviceChange();
    }
    if (!owner_) {
        if (now >= nextTry_) {
            const bool opened = openSession();
            if (!tried_) {
                tried_ = true;
                firstOpened.store(opened);
                firstDone.store(true);
                firstTried.release();
            }
            if (opened)
                reportDeviceChange();
            else
                nextTry_ = Clock::now() + kRetry;
        }
        if (!owner_)
            return std::chrono::duration_cast<std::chrono::milliseconds>(nextTry_ - Clock::now()) +
                   std::chrono::milliseconds(1);
    }
    const auto notice = noticeDue(now);
    if (registered_ == 0) return notice;  // no cycle of ours runs: nothing to watch
    watchCycles(now);
    const auto watch = std::chrono::duration_cast<std::chrono::milliseconds>(kRetry);
    return notice ? std::min(*notice, watch) : watch;
}

// The device change announced a while after an open found its device not
// ready: how long until it is due, nothing when none is pending.
std::optional<std::chrono::milliseconds> JackDriver::Core::noticeDue(Clock::time_point now) {
    if (!noticeAt_) return std::nullopt;
    if (now >= *noticeAt_) {
        noticeAt_.reset();
        reportDeviceChange();
        return std::nullopt;
    }
    return std::chrono::ceil<std::chrono::milliseconds>(*noticeAt_ - now);
}

// While our client is active the server runs its cycles; when they stop for
// long, the server has stopped answering.
void JackDriver::Core::watchCycles(Clock::time_point now) {
    // After a long call or a late wake-up, cycles are judged from now on.
    if (now - lastTend_ > kRetry + kRetry / 2) cyclesMoved_ = now;
    lastTend_ = now;
    const std::uint32_t c = process.cyclesRun();
    if (c != cyclesSeen_) {
        cyclesSeen_ = c;
        cyclesMoved_ = now;
        setStalled(false);
    } else if (now - cyclesMoved_ >= kStalled) {
        setStalled(true);
    }
}

void JackDriver::Core::setStalled(bool value) {
    if (stalled.exchange(value) != value) reportDeviceChange();
}

bool JackDriver::Core::openSession() {
    jack_set_error_function(collect);  // no server is no error worth printing
    jack_set_info_function(quiet);
    jack_status_t status{};
    const std::string name = mm::clientName();
    jack_client_t* owner = jack_client_open(name.c_str(), JackNoStartServer, &status);
    if (!owner) return false;
    jack_client_t* watch = jack_client_open((name + "-watch").c_str(), JackNoStartServer, &status);
    if (!watch) {
        jack_client_close(owner);
        return false;
    }
    // Libraries differ in which shutdown callback they call (PipeWire's calls
    // only the plain one), so both are set on both clients; serverLost() may
    // run more than once and on two threads at a time.
    auto infoLost = [](jack_status_t, const char*, void* arg) {
        uncancelled([arg]() noexcept { static_cast<Core*>(arg)->serverLost(); });
    };
    auto plainLost = [](void* arg) {
        uncancelled([arg]() noexcept { static_cast<Core*>(arg)->serverLost(); });
    };
    for (jack_client_t* c : {owner, watch}) {
        jack_on_info_shutdown(c, infoLost, this);
        jack_on_shutdown(c, plainLost, this);
    }
    // The server's notices of ports and clients coming, going and being
    // renamed arrive on libjack's notification thread, never the process one.
    jack_set_port_registration_callback(
        watch,
        [](jack_port_id_t, int, void*) { uncancelled([]() noexcept { reportDeviceChange(); }); },
        nullptr);
    jack_set_client_registration_callback(
        watch,
        [](const char*, int, void*) { uncancelled([]() noexcept { reportDeviceChange(); }); },
        nullptr);
    jack_set_port_rename_callback(
        watch,
        [](jack_port_id_t, const char* from, const char* to, void* arg) {
            uncancelled([&]() noexcept {
                static_cast<Core*>(arg)->renamed(from, to);
                reportDeviceChange();
            });
        },
        this);
    if (jack_set_process_callback(owner, &Process::callback, &process) != 0 ||
        jack_activate(watch) != 0) {
        jack_client_close(watch);
        jack_client_close(owner);
        return false;
    }
    watch_ = watch;
    owner_ = owner;
    registered_ = 0;
    {
        std::lock_guard lock(nameMutex_);
        const char* n = jack_get_client_name(owner);
        ownerName_ = n ? n : "";
    }
    const std::uint64_t session = session_.fetch_add(1) + 1;
    process.revive(session);
    live.store(true);
    clientsOpen.store(true);
    return true;
}

void JackDriver::Core::closeSession() {
    live.store(false);
    process.serverShutDown();  // blocks still queued are given back
    // Stops the process thread; the ports of this session are never served
    // again, whatever their slots still say.
    if (watch_) jack_client_close(watch_);
    if (owner_) jack_client_close(owner_);
    watch_ = owner_ = nullptr;
    registered_ = 0;
    refused_.clear();
    shown_.clear();
    stalled.store(false);
    clientsOpen.store(false);
}

std::vector<DeviceEntry> JackDriver::Core::devices(bool readable) {
    std::vector<DeviceEntry> physical;
    std::vector<DeviceEntry> others;
    if (!watch_ || process.gone()) return physical;
    const char** names = jack_get_ports(watch_, nullptr, JACK_DEFAULT_MIDI_TYPE,
                                        readable ? JackPortIsOutput : JackPortIsInput);
    if (!names) return physical;
    // Ours by name too: PipeWire's libjack does not count a port that the
    // watching client looked up as the owning client's.
    const std::string ours = ownerName() + ":";
    for (const char** n = names; *n; ++n) {
        jack_port_t* p = jack_port_by_name(watch_, *n);
        if (!p || jack_port_is_mine(owner_, p) || std::string_view(*n).starts_with(ours)) continue;
        DeviceEntry d{{}, *n, {}};
        const std::string_view full(*n);
        const std::size_t colon = full.find(':');
        // The port's own name, shown when it has no pretty name or a blank one.
        const std::string plain =
            safeDeviceName(colon == std::string_view::npos
                               ? full
                               : jackDeviceLabel(full.substr(0, colon), full.substr(colon + 1)),
                           full);
        char* value = nullptr;
        char* type = nullptr;
        if (jack_get_property(jack_port_uuid(p), JACK_METADATA_PRETTY_NAME, &value, &type) == 0 &&
            value)
            d.name = safeDeviceName(value, plain);
        else
            d.name = plain;
        if (value) jack_free(value);
        if (type) jack_free(type);
        std::vector<char> alias[2];
        char* aliasBuffers[2];
        for (int i = 0; i < 2; ++i) {
            alias[i].assign(static_cast<std::size_t>(jack_port_name_size()) + 1, '\0');
            aliasBuffers[i] = alias[i].data();
        }
        const int aliasCount = jack_port_get_aliases(p, aliasBuffers);
        for (int i = 0; i < aliasCount && i < 2; ++i)
            if (*aliasBuffers[i]) d.aliases.emplace_back(aliasBuffers[i]);
        {
            std::lock_guard former(formerNamesMutex_);
            if (auto it = formerNames_.find(d.identity); it != formerNames_.end())
                d.aliases.insert(d.aliases.end(), it->second.begin(), it->second.end());
        }
        (jack_port_flags(p) & JackPortIsPhysical ? physical : others).push_back(std::move(d));
    }
    jack_free(names);
    for (DeviceEntry& d : others) physical.push_back(std::move(d));
    return physical;
}

void JackDriver::Core::renamed(const char* from, const char* to) {
    if (!from || !to) return;
    std::lock_guard lock(formerNamesMutex_);
    std::vector<std::string> former = {from};
    if (auto it = formerNames_.find(from); it != formerNames_.end()) {
        former.insert(former.end(), it->second.begin(), it->second.end());
        formerNames_.erase(it);
    }
    formerNames_[to] = std::move(former);
}

// The first of "in", "in-2", ... (or "out", ...) that no port of ours has:
// jackd2 refuses a name taken, but PipeWire's libjack registers it and the
// server renames the port, which then never shows its connections.
jack_port_t* JackDriver::Core::registerPort(bool input) {
    const std::string ours = ownerName() + ":";
    for (std::size_t k = 1; k <= kMaxPorts; ++k) {
        std::string name = input ? "in" : "out";
        if (k > 1) name += "-" + std::to_string(k);
        if (jack_port_by_name(owner_, (ours + name).c_str())) continue;
        if (jack_port_t* p = jack_port_register(owner_, name.c_str(), JACK_DEFAULT_MIDI_TYPE,
                                                input ? JackPortIsInput : JackPortIsOutput, 0))
            return p;
    }
    return nullptr;
}

// Registers a port of ours and connects it to the device `wanted` names as
// the list is now. The client that owns our ports runs cycles only while it
// has one.
JackDriver::Core::Made JackDriver::Core::makePort(bool input, const DeviceEntry& wanted) {
    Made made;
    if (!owner_ || process.gone()) {
        made.error = MMSYSERR_NODRIVER;
        made.reason = "no JACK server serves Kestivar now";
        return made;
    }
    std::string words;  // what libjack says meanwhile
    tJackWords = &words;
    struct Done {
        ~Done() { tJackWords = nullptr; }
    } done;
    auto because = [&](std::string why) {
        if (!words.empty()) why += "; JACK says: " + words;
        return why;
    };
    const std::vector<DeviceEntry> list = devices(input);
    const auto at = findListed(list, wanted);
    if (!at) {
        made.error = MMSYSERR_BADDEVICEID;
        made.reason = "the JACK server lists no such port now";
        return made;
    }
    // A port that refused within the last second is not asked again yet: our
    // own port's coming and going makes the lists change, and each change
    // would otherwise try it at once.
    const std::string& identity = list[*at].identity;
    if (auto r = refused_.find(identity); r != refused_.end()) {
        if (Clock::now() < r->second + kRetry) {
            made.error = MIDIERR_NOTREADY;
            made.reason =
                "it refused a connection less than a second ago; asked again "
                "about once a second";
            return made;
        }
        refused_.erase(r);
    }
    if (registered_ == 0) {
        if (const int r = jack_activate(owner_); r != 0) {
            made.reason = because(jackAnswer("jack_activate", r));
            return made;
        }
        cyclesSeen_ = process.cyclesRun();
        cyclesMoved_ = lastTend_ = Clock::now();
    }
    jack_port_t* mine = registerPort(input);
    if (!mine) {
        if (registered_ == 0) jack_deactivate(owner_);
        made.reason = because("jack_port_register made no port of ours");
        return made;
    }
    ++registered_;
    const std::uint64_t session = session_.load();
    const int connected =
        input ? jack_connect(owner_, list[*at].identity.c_str(), jack_port_name(mine))
              : jack_connect(owner_, jack_port_name(mine), list[*at].identity.c_str());
    if (connected != 0) {
        made.reason =
            because(jackAnswer("jack_connect", connected) + " connecting " +
                    (input ? list[*at].identity + " to " + jack_port_name(mine)
                           : std::string(jack_port_name(mine)) + " to " + list[*at].identity));
        dropPort(mine, session);
        // A port still there refuses while its client is not active yet
        // (jackd2 lists it from its registration on): the open is tried
        // again at the next listing, and a change is announced about a
        // second from now in case the activation announces none.
        if (jack_port_by_name(watch_, identity.c_str())) {
            made.error = MIDIERR_NOTREADY;
            const auto now = Clock::now();
            refused_[identity] = now;
            noticeAt_ = now + kRetry;
        } else {
            made.error = MMSYSERR_BADDEVICEID;  // the port went away since it was listed
        }
        return made;
    }
    made = {MMSYSERR_NOERROR, mine, session, {}};
    return made;
}

// Whether our port still has its connection. A connection shows on the port
// a moment after jack_connect returns (jackd2: from the next cycle on;
// PipeWire: when the link's notice reaches our client, and for a client not
// active yet only once it activates). Until it has shown once the port counts
// as connected, so that a listing meanwhile (our own port's notice brings one
// at once) does not take it for broken and open the device again.
bool JackDriver::Core::connected(jack_port_t* port, std::uint64_t session) {
    if (stale(session)) return false;
    if (jack_port_connected(port) != 0) {
        shown_.insert(port);
        return true;
    }
    return !shown_.contains(port);
}

void JackDriver::Core::dropPort(jack_port_t* port, std::uint64_t session) {
    shown_.erase(port);
    if (stale(session) || !owner_) return;  // went with its client
    jack_port_disconnect(owner_, port);
    jack_port_unregister(owner_, port);
    if (--registered_ == 0) {
        jack_deactivate(owner_);
        setStalled(false);
    }
}

}  // namespace mm
