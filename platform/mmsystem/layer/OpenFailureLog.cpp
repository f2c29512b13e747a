/*
 * Turns failed MIDI device opens into lines on standard error, at most one a second per device.
 * openFailed and notListed skip any open made from an input callback, name the device with
 * describeDevice, pick a reason and pass both to the one process-wide OpenFailureLog, which writes
 * outside its lock. Each entry point hands the open's result back unchanged, even when building or
 * writing the line throws.
 */
#include "OpenFailureLog.h"

#include "CallObserver.h"
#include "DeviceCalls.h"
#include "ListedDevices.h"
#include "NeverDestroyed.h"

#include <cstdio>

namespace mm {

namespace {
// Gap measured from a device's last written line, not from its last failure.
constexpr auto kPace = std::chrono::seconds(1);

void writeStderr(const std::string& line) {
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}
}  // namespace

// An empty function in either argument falls back to the default, so a test can replace just one
// of them.
OpenFailureLog::OpenFailureLog(Write write, Now now)
    : write_(write ? std::move(write) : Write(writeStderr)),
      now_(now ? std::move(now) : Now([] { return Clock::now(); })) {}

// Example: failures of one device at 0 s, 0.3 s, 0.7 s and 1.2 s write a line at 0 s and count the
// next two. At 1.2 s a line ending "(2 more since the last line)" is written, and the entry resets
// to {1.2 s, 0}.
void OpenFailureLog::failed(const std::string& device, MMRESULT result, const std::string& reason) {
    std::string line;
    {
        std::lock_guard lock(mutex_);
        const Clock::time_point t = now_();
        // A new entry skips the pace check, since its stored time means nothing yet.
        auto [it, first] = last_.try_emplace(device);
        if (!first && t - it->second.written < kPace) {
            ++it->second.heldBack;
            return;
        }
        line = "kestivar: cannot open " + device + ": " +
               (reason.empty() ? resultText(result) : reason);
        if (it->second.heldBack > 0)
            line += " (" + std::to_string(it->second.heldBack) + " more since the last line)";
        line += "\n";
        it->second = Last{t, 0};
    }
    // Written after the lock is released, so a slow writer holds up no other thread's failure.
    write_(line);
}

MMRESULT notListed(const std::shared_ptr<Driver>& driver, bool input, UINT id) {
    const MMRESULT result = notListedResult(*driver);
    // An input asked for with no device chosen is the user's choice, not a
    // failure; the window says "no input".
    if ((input && id == MIDI_MAPPER) || detail::inInputCallback()) return result;
    try {
        // The device the caller's list held at `id`, if any: it has gone since.
        std::optional<DeviceEntry> was;
        // MIDI_MAPPER has no list position, so `was` stays empty for the default output.
        if (id != MIDI_MAPPER)
            was = detail::listedEntry(
                driver, input ? detail::Direction::input : detail::Direction::output, id);
        return openFailed(input, id, was ? &*was : nullptr, result,
                          notListedReason(driver->serviceState(), was.has_value()));
    } catch (...) {
        return result;
    }
}

OpenFailureLog& openFailureLog() {
    // Never destroyed: a port may fail to open while the program ends.
    static NeverDestroyed<OpenFailureLog> log;
    return log.get();
}

// A listed entry wins even for MIDI_MAPPER; an unlisted output id 3 gives "MIDI output number 3".
std::string describeDevice(bool input, UINT id, const DeviceEntry* listed) {
    const std::string kind = input ? "MIDI input" : "MIDI output";
    if (listed) return kind + " \"" + listed->identity + "\"";
    if (id == MIDI_MAPPER) return input ? kind + " (none chosen)" : "the default MIDI output";
    return kind + " number " + std::to_string(id);
}

std::string notListedReason(ServiceState state, bool wasListed) {
    switch (state) {
        case ServiceState::ready:
            break;
        case ServiceState::gone:
            return "the MIDI service went away";
        case ServiceState::notAnswering:
            return "the MIDI service does not answer";
        case ServiceState::absent:
            return "no MIDI service is running (no JACK server, no ALSA sequencer)";
    }
    return wasListed ? "it is no longer there" : "no device is listed at that number";
}

MMRESULT openFailed(bool input, UINT id, const DeviceEntry* listed, MMRESULT result,
                    const std::string& reason) {
    // Never from the driver's thread: an open tried inside an input callback
    // is refused without a line.
    if (detail::inInputCallback()) return result;
    try {
        openFailureLog().failed(describeDevice(input, id, listed), result, reason);
    } catch (...) {  // out of memory: the open's result still goes back
    }
    return result;
}

// Unknown codes fall back to their number: 1 gives "error 1".
std::string resultText(MMRESULT result) {
    switch (result) {
        case MMSYSERR_BADDEVICEID:
            return "the device is not there";
        case MMSYSERR_NODRIVER:
            return "the MIDI service does not answer";
        case MMSYSERR_ALLOCATED:
            return "the device is in use";
        case MMSYSERR_NOMEM:
            return "out of memory";
        case MIDIERR_NOTREADY:
            return "the device is not ready yet";
        case MIDIERR_NODEVICE:
            return "there is no output device";
        default:
            return "error " + std::to_string(result);
    }
}

}  // namespace mm
