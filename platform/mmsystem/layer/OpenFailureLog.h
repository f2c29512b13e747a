// One line on standard error for each open of a device that failed, naming
// the device and the backend's reason, so that "input failed" in the window
// can be looked up. At most one line a second for the same device; the lines
// held back meanwhile are counted in the next one. Written by the thread that
// opened (never a real-time one: opens are refused there).
#pragma once

#include "platform/mmsystem/MidiDriver.h"
#include "platform/mmsystem/mmsystem.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace mm {

class OpenFailureLog {
  public:
    using Clock = std::chrono::steady_clock;
    using Write = std::function<void(const std::string& line)>;
    using Now = std::function<Clock::time_point()>;

    // Writes each line with `write` (standard error by default), reading the
    // time with `now`.
    explicit OpenFailureLog(Write write = {}, Now now = {});

    // An open of `device` ("MIDI input \"Keys\"") failed with `result`;
    // `reason` is the backend's own words, empty when it gave none.
    void failed(const std::string& device, MMRESULT result, const std::string& reason);

  private:
    struct Last {
        Clock::time_point written;
        unsigned heldBack = 0;
    };
    Write write_;
    Now now_;
    std::mutex mutex_;
    std::map<std::string, Last> last_;  // by device
};

// The program's log, which writes to standard error.
OpenFailureLog& openFailureLog();

// How the layer names a device in the line: its direction and identity, or
// the number asked for when no device is listed there.
std::string describeDevice(bool input, UINT id, const DeviceEntry* listed);

// The words for a result code, for a failure the backend gave no reason for.
std::string resultText(MMRESULT result);

// Why a device the layer did not find in the driver's list now is not there;
// `wasListed`: the caller's list had a device at that number.
std::string notListedReason(ServiceState state, bool wasListed);

// Writes the line for a failed midiInOpen or midiOutOpen of device `id`
// (listed as `listed`, null when nothing is listed there) and hands the
// result back.
MMRESULT openFailed(bool input, UINT id, const DeviceEntry* listed, MMRESULT result,
                    const std::string& reason);
// The same for an open of device `id` that the layer did not find in the
// driver's list now; answers what such an open answers.
MMRESULT notListed(const std::shared_ptr<Driver>& driver, bool input, UINT id);

}  // namespace mm
