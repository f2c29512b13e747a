// The JACK driver: the MIDI ports of the other JACK clients are the devices.
//
// Two clients per server: one without a process callback that lists the
// ports and hears the server's notices, and "Kestivar", which owns our ports
// and is active only while one is open, so that nothing of ours runs per
// cycle while no port is open. Opening a device registers a port of ours and
// connects it to the chosen one. The process callback hands each input event
// to the layer in frame order; a short message sent while that hand-off runs
// is written into the same cycle at the same frame. Sends from other threads
// go through lock-free queues into the next cycle.
//
// Every call that may wait on the server runs on one thread of the driver,
// and its callers wait a bounded time. The driver lives as long as the
// program: when the server goes, that thread looks for one again about once
// a second and opens the clients again when one answers. Threads and closes:
// docs/port-lifecycle.md.
#pragma once

#include "platform/mmsystem/MidiDriver.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mm {

class JackDriver final : public Driver {
    struct Key {  // only connect() makes a driver
        explicit Key() = default;
    };

  public:
    // The process's driver, made on first use without starting a server;
    // null when no server answers within the call limit, unless
    // `keepLooking`: then the driver is kept and looks for a server about
    // once a second, as after a server went away.
    static std::shared_ptr<JackDriver> connect(bool keepLooking = false);
    explicit JackDriver(Key);
    ~JackDriver() override;
    JackDriver(const JackDriver&) = delete;
    JackDriver& operator=(const JackDriver&) = delete;

    const char* name() const override { return "jack"; }
    // A port's identity is its full name; its JACK aliases and the names it
    // had before a rename are its aliases.
    std::vector<DeviceEntry> inputDevices() override;
    std::vector<DeviceEntry> outputDevices() override;
    // Found again by identity on the server thread when the port is made.
    OpenResult<InputPort> openInput(const DeviceEntry& listed, InputSink& sink) override;
    OpenResult<OutputPort> openOutput(const DeviceEntry& listed) override;

    ServiceState serviceState() const noexcept override;

    // The name of the client that owns our ports, as the server knows it.
    std::string clientName() const;
    // True while no server serves the driver: it shut down or dropped us, and
    // none has answered since.
    bool serverGone() const noexcept;
    // True from the server's end until the clients of its session are
    // closed. libjack keeps some of a client's state in tables of the
    // process under the number the server gave it: a client of the next
    // server opened in this process meanwhile may get the same number and
    // lose that state when the old client closes.
    bool closingLostClients() const noexcept;
    // Output events dropped so far: a full output buffer or a full send queue.
    std::uint64_t droppedEvents() const noexcept;

  private:
    class Input;
    class Output;
    class Process;  // what the process thread works on
    struct Core;    // what the server thread works on; may outlive the driver

    const std::shared_ptr<Core> core_;
};

}  // namespace mm
