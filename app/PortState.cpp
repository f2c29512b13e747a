#include "PortState.h"

std::string PortStateText(const TMidiIn& in, const TMidiOut& out, const std::string& wantedIn,
                          const std::string& wantedOut) {
    // Without the MIDI service nothing opens; that is said before the ports.
    // With none at all yet, the lists fill when one comes.
    switch (mm::midiServiceState()) {
        case mm::ServiceState::gone:
            return "I/O Status: server gone";
        case mm::ServiceState::notAnswering:
            return "I/O Status: server stuck";
        case mm::ServiceState::absent:
            return "I/O Status: no MIDI";
        case mm::ServiceState::ready:
            break;
    }
    if (in.Opened() && out.Opened()) return "I/O Status: opened";
    // The input is named first: without it nothing is forwarded at all.
    if (!in.Opened()) {
        if (wantedIn.empty()) return "I/O Status: no input";
        return in.IndexOf(wantedIn) < 0 || in.OpenResult() == MMSYSERR_BADDEVICEID
                   ? "I/O Status: input gone"
                   : "I/O Status: input failed";
    }
    if (wantedOut.empty()) return "I/O Status: no output";
    return out.IndexOf(wantedOut) < 0 || out.OpenResult() == MMSYSERR_BADDEVICEID
               ? "I/O Status: output gone"
               : "I/O Status: output failed";
}
