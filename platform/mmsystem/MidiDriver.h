// The interface between the MIDI device layer and one MIDI backend.
//
// A driver lists the backend's ports and opens one as an input or an output.
// Input travels from the driver's own thread into an InputSink; output
// goes out through an OutputPort. Everything the layer does for the Windows-
// style calls (handles, headers, buffer queues, notices) lives above this
// interface, so a driver only moves bytes. Threads, opens and closes:
// docs/port-lifecycle.md.
#pragma once

#include "DeviceName.h"
#include "mmsystem.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mm {

// Receives one open input's data. Called only from the driver's own thread,
// between the port's creation and its destruction; the calls never block or
// allocate.
class InputSink {
  public:
    // Raw MIDI bytes in arrival order: one or more whole or partial messages,
    // running status and real-time bytes included.
    virtual void midiBytes(const std::uint8_t* data, std::size_t size) noexcept = 0;
    // One whole short message, packed as MIM_DATA carries it: the status
    // byte low, its data bytes (7-bit) above, unused bytes 0. The same as
    // midiBytes with its bytes, for a driver that receives whole messages.
    virtual void wholeMessage(DWORD packed) noexcept = 0;
    // The backend lost part of a SysEx block: the block being received ends in
    // error.
    virtual void sysexError() noexcept = 0;

  protected:
    ~InputSink() = default;
};

// Told when a SysEx block handed to OutputPort::sendLong has been sent.
class LongCompletion {
  public:
    virtual void longDone(MIDIHDR* header) noexcept = 0;

  protected:
    ~LongCompletion() = default;
};

// One listed device: the name shown, and the identity that finds it again
// while devices come and go. Aliases are other identities of the same device
// (a port's other names, or names it had before a rename).
struct DeviceEntry {
    std::string name;
    std::string identity;
    std::vector<std::string> aliases;
};

// True when `entry` is the device `wanted` names: the same identity, else an
// alias of one that equals the other's identity.
bool sameDevice(const DeviceEntry& entry, const std::string& wanted,
                const std::vector<std::string>& wantedAliases = {});

class InputPort {
  public:
    virtual ~InputPort() = default;
    // True once the device behind the port has gone; the port then delivers
    // nothing more, but must still be closed.
    virtual bool deviceGone() const noexcept { return false; }
    // Closes the port. On success the driver delivers nothing more to the sink
    // once this returns; on failure the port stays open.
    virtual MMRESULT close() = 0;
};

class OutputPort {
  public:
    virtual ~OutputPort() = default;
    // True once the device behind the port has gone; sends then go nowhere.
    virtual bool deviceGone() const noexcept { return false; }
    // Sends one complete short message of `size` bytes (1 to 3) at once.
    // Real-time safe: callable from any thread, the driver's own included.
    virtual void sendShort(const std::uint8_t* data, std::size_t size) noexcept = 0;
    // Queues a SysEx block; calls done.longDone(header) from the driver's
    // context once sent. The bytes stay valid until then.
    virtual MMRESULT sendLong(const std::uint8_t* data, std::size_t size, MIDIHDR* header,
                              LongCompletion& done) = 0;
    // Gives back every queued block (longDone for each) before it returns.
    virtual void cancelLong() = 0;
    // Closes the port. On failure the port stays open.
    virtual MMRESULT close() = 0;
};

// A driver's answer to an open: the port, or the reason there is none.
template <class Port>
struct OpenResult {
    // Opened.
    template <class Opened>
    OpenResult(std::unique_ptr<Opened> opened) noexcept
        : port(std::move(opened)), error(port ? MMSYSERR_NOERROR : MMSYSERR_ERROR) {}
    // Refused; a refusal never reads as success.
    OpenResult(MMRESULT refused) noexcept
        : error(refused != MMSYSERR_NOERROR ? refused : MMSYSERR_ERROR) {}
    // Refused, with the backend's own words for why.
    OpenResult(MMRESULT refused, std::string why)
        : error(refused != MMSYSERR_NOERROR ? refused : MMSYSERR_ERROR), reason(std::move(why)) {}

    std::unique_ptr<Port> port;  // null when refused
    MMRESULT error;              // MMSYSERR_NOERROR exactly when port is set
    std::string reason;          // of a refusal; may be empty
};

// Whether the backend's service (a sound server) serves the driver now.
enum class ServiceState {
    ready,
    gone,          // it went away; the driver looks for it again
    notAnswering,  // it is there but does not answer in time
    absent,        // none has served the driver yet (a JACK driver looks for one)
};

// A backend: a handful of operations, each called on the caller's thread
// (never a real-time one) unless it says otherwise.
class Driver {
  public:
    virtual ~Driver() = default;
    virtual const char* name() const = 0;
    // The ports at the moment of asking, in a stable order, each with the
    // identity that finds it again. Names may be of any length: the layer
    // shortens them.
    virtual std::vector<DeviceEntry> inputDevices() = 0;
    virtual std::vector<DeviceEntry> outputDevices() = 0;
    // Opens the device `listed` names, found by its identity (or an alias)
    // among the ports as they are at the open, so a port listed before it
    // meanwhile cannot take its place; MMSYSERR_BADDEVICEID when it has
    // gone. `sink` is fed from the driver's thread until the returned port
    // is closed.
    virtual OpenResult<InputPort> openInput(const DeviceEntry& listed, InputSink& sink) = 0;
    virtual OpenResult<OutputPort> openOutput(const DeviceEntry& listed) = 0;
    // How the driver's own input thread is scheduled, in a few words
    // ("normal"); empty when input comes on a thread the driver does not own.
    virtual std::string inputThreadPolicy() { return {}; }
    // The service's state; a change is told with reportDeviceChange().
    virtual ServiceState serviceState() const noexcept { return ServiceState::ready; }

    // The names alone, as listed now.
    std::vector<std::string> inputNames();
    std::vector<std::string> outputNames();
};

// Where the device `listed` names stands in `now`: by its identity, else by
// an alias; nothing when it is not there.
std::optional<std::size_t> findListed(const std::vector<DeviceEntry>& now,
                                      const DeviceEntry& listed);

// The driver that serves the calls. Chosen at first use (see DriverFactory)
// unless one was installed before.
std::shared_ptr<Driver> activeDriver();
// Replaces the active driver; for tests and start-up. Every handle of the
// previous driver must be closed.
void installDriver(std::shared_ptr<Driver> driver);

// Called by a driver, from a thread of its own that is never a real-time
// one, when ports have come, gone or been renamed. Notices are coalesced: one
// reaches the listeners until the devices are listed again.
void reportDeviceChange() noexcept;

}  // namespace mm
