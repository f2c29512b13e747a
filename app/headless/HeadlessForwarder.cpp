/*
 * Runs the forwarding without a window. Choose loads the stored indices and identities, then
 * resolves each port through Pick; Start opens the input and then the output, by index or by
 * wanted identity, and Stop closes both. The input callback forwards each short message on the
 * driver's thread, reading the atomic channel. Start, Stop and device changes print the port state
 * to stderr only when its text differs from the last one printed. StoreChoices writes back what is
 * in force, keeping the stored values for choices given on the command line, then reads the store
 * back to check.
 */
#include "HeadlessForwarder.h"

#include "app/MessageForwarding.h"
#include "app/PortState.h"
#include "app/SettingsStore.h"

#include <cstdio>
#include <cstring>

namespace {

// The index `text` gives when it is a number, else -1.
int IndexIn(const std::string& text) {
    // At most four digits, so n stays below 10000. For example, "12" gives 12, while "", "-1",
    // "12345" and "in1" give -1. A device name of up to four digits is therefore read as an index.
    if (text.empty() || text.size() > 4) return -1;
    int n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

}  // namespace

// Has no owner. It owns both ports, and the input is created first so it is destroyed first.
THeadlessForwarder::THeadlessForwarder() : TComponent(nullptr) {
    // The input first, so it is destroyed first.
    MidiIn = new TMidiIn(this);
    MidiOut = new TMidiOut(this);
    MidiIn->SetOnShort(TMidiShortEvent::Bind<&THeadlessForwarder::MidiInShort>(this));
    MidiIn->SetOnDevicesChange(TNotifyEvent::Bind<&THeadlessForwarder::DevicesChange>(this));
    // Both ports share one handler, because a device change on either only needs the state told
    // again.
    MidiOut->SetOnDevicesChange(TNotifyEvent::Bind<&THeadlessForwarder::DevicesChange>(this));
}

template <class Port>
bool THeadlessForwarder::Pick(Port& port, Choice& choice, const std::string& given,
                              const char* what, std::string& why) {
    if (given.empty()) {
        // As the window preselects: a stored identity found in the list wins
        // over the index; one not found stays wanted.
        const int stored = port.IndexOf(choice.storedIdentity);
        // A stored identity found in the list takes its current index, even if the device has
        // moved.
        if (stored >= 0) {
            choice.index = stored;
            choice.identity = port.Identity(stored);
        } else if (!choice.storedIdentity.empty()) {
            // A stored identity that is away keeps index -1 and its identity, so Start asks for it
            // by identity.
            choice.index = -1;
            choice.identity = choice.storedIdentity;
        } else {
            // With no stored identity, the stored index is used only when it lies inside the list.
            // For example, stored index 3 with 2 devices listed gives -1.
            choice.index = choice.storedIndex >= 0 && choice.storedIndex < port.NumDevs()
                               ? choice.storedIndex
                               : -1;
            choice.identity = port.Identity(choice.index);
        }
        return true;
    }
    // Marks the choice as given for this run, so StoreChoices keeps the stored values instead.
    choice.given = true;
    if (const int index = IndexIn(given); index >= 0) {
        // An index past the end is the one failing case. For example, "--input 5" with 2 inputs
        // gives "there is no input 5: 2 listed (see --list)".
        if (index >= port.NumDevs()) {
            why = std::string("there is no ") + what + " " + given + ": " +
                  std::to_string(port.NumDevs()) + " listed (see --list)";
            return false;
        }
        choice.index = index;
        choice.identity = port.Identity(index);
        return true;
    }
    // Tries the identity first. Only if that fails does it look for the first device whose listed
    // name matches exactly.
    int index = port.IndexOf(given);
    for (int i = 0; index < 0 && i < port.NumDevs(); ++i)
        if (given == port.FDevCaps[i].szPname) index = i;
    if (index >= 0) {
        choice.index = index;
        choice.identity = port.Identity(index);
    } else {
        std::fprintf(stderr, "kestivar: %s '%s' is not listed now; it is opened when it comes\n",
                     what, given.c_str());
        // A name found neither way is waited for: index -1 and the given text as identity.
        choice.index = -1;
        choice.identity = given;
    }
    return true;
}

bool THeadlessForwarder::Choose(const std::string& input, const std::string& output, int channel,
                                std::string& why) {
    // The store is read first, because Pick falls back on these values when nothing is given.
    LoadStoredChoices(FIn.storedIndex, FOut.storedIndex, FChannelOut);
    LoadStoredDeviceNames(FIn.storedIdentity, FOut.storedIdentity);
    // Short-circuits, so the output is not picked once the input has failed and `why` holds the
    // input's reason.
    if (!Pick(*MidiIn, FIn, input, "input", why) || !Pick(*MidiOut, FOut, output, "output", why))
        return false;
    FChannelGiven = channel != 0;
    // A stored channel outside 1 to 16 is sent on as the window does.
    const std::int32_t ch = FChannelGiven ? channel - 1 : FChannelOut;
    FChannel.store(ch >= 0 && ch <= 15 ? ch : -1, std::memory_order_relaxed);
    return true;
}

void THeadlessForwarder::Start() {
    // A wanted device that is away is asked for by identity: its open fails
    // and nothing else is opened until it comes back.
    if (FIn.index >= 0 || FIn.identity.empty())
        MidiIn->SetPort(FIn.index);
    else
        MidiIn->SetWanted(FIn.identity);
    MidiIn->SetUsing(true);
    if (FOut.index >= 0 || FOut.identity.empty())
        MidiOut->SetPort(FOut.index);
    else
        MidiOut->SetWanted(FOut.identity);
    MidiOut->SetUsing(true);
    FRunning = true;
    TellState();
}

void THeadlessForwarder::Stop() {
    MidiIn->SetUsing(false);
    MidiOut->SetUsing(false);
    FRunning = false;
    TellState();
}

bool THeadlessForwarder::StoreChoices(std::string& why) {
    // A given choice writes back what the store held, so options given for one run never replace
    // the stored ones.
    const auto kept = [](const Choice& c, std::int32_t& index, std::string& identity) {
        index = c.given ? c.storedIndex : c.index;
        identity = c.given ? c.storedIdentity : c.identity;
    };
    std::int32_t in = 0, out = 0;
    std::string inName, outName;
    kept(FIn, in, inName);
    kept(FOut, out, outName);
    // A given channel keeps the stored value. Otherwise the channel in force is saved.
    const std::int32_t channel =
        FChannelGiven ? FChannelOut : FChannel.load(std::memory_order_relaxed);
    SaveStoredChoices(in, out, channel, inName, outName);
    // Read back: the store says on stderr why a save failed, not to us.
    std::int32_t a = 0, b = 0, c = 0;
    // Only the indices and the channel are read back and compared; the identities are not checked.
    LoadStoredChoices(a, b, c);
    if (a == in && b == out && c == channel) return true;
    why = "they did not reach the store";
    return false;
}

void THeadlessForwarder::MidiInShort(TObject*, Byte Status, Byte First, Byte Second) noexcept {
    // The result is ignored: without a status bar there is nothing to post.
    ForwardShort(*MidiOut, FChannel.load(std::memory_order_relaxed), Status, First, Second);
}

void THeadlessForwarder::DevicesChange(TObject*) {
    if (FRunning) TellState();
}

void THeadlessForwarder::TellState() {
    const std::string state = FRunning
                                  ? PortStateText(*MidiIn, *MidiOut, FIn.identity, FOut.identity)
                                  : std::string("I/O Status: closed");
    // For example, a device change that leaves both ports as they were prints nothing.
    if (state == FLastState) return;
    FLastState = state;
    std::fprintf(stderr, "kestivar: %s\n", state.c_str());
}
