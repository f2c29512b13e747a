// The ALSA sequencer driver: one sequencer client "Kestivar" for the process.
//
// Devices are the other clients' ports in (client, port) order. Opening a
// device makes a port of ours and subscribes it to the chosen one. One input
// thread, running for the driver's life (SCHED_FIFO when the system allows
// it), waits in the sequencer's read and feeds each event's bytes to the open
// input it is addressed to. Output goes out directly, without a queue.
//
// A watch port of ours is subscribed to the system's announcements of clients
// and ports that start, exit or change; the input thread reads them with
// everything else and wakes a notifier thread of normal priority, which tells
// the device layer. An open port whose subscription has gone (its peer port
// or client exited) reports its device gone. Threads and closes:
// docs/port-lifecycle.md.
//
// One sequencer handle serves everyone, under these rules:
// - Only the input thread reads events (the handle's input buffer is its own).
// - Short messages are fixed-size events written straight to the kernel by
//   snd_seq_event_output_direct, which touches no state of the handle, so any
//   thread may send them at once, the input thread included.
// - SysEx events are variable-sized; alsa-lib builds them in the handle's
//   temporary buffer, so long sends take longMutex_.
// - Port and subscription changes and the device lists take controlMutex_.
#pragma once

#include "platform/mmsystem/MidiDriver.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct _snd_seq;

namespace mm {

class ChangeNotifier;

class AlsaDriver final : public Driver {
    struct Key {  // only connect() makes a driver
        explicit Key() = default;
    };

  public:
    enum class Scheduling {
        RealTimeWhenAllowed,  // the input thread asks for SCHED_FIFO
        Normal,               // the input thread stays at normal priority
    };
    // The process's client; null when the sequencer does not open.
    static std::shared_ptr<AlsaDriver> connect(
        Scheduling scheduling = Scheduling::RealTimeWhenAllowed);
    AlsaDriver(Key, _snd_seq* seq, int watchPort, Scheduling scheduling);
    ~AlsaDriver() override;
    AlsaDriver(const AlsaDriver&) = delete;
    AlsaDriver& operator=(const AlsaDriver&) = delete;

    const char* name() const override { return "alsa"; }
    // A port's identity is its client's name and its own, with its place
    // among ports of equal names: client and port numbers change on replug.
    std::vector<DeviceEntry> inputDevices() override;
    std::vector<DeviceEntry> outputDevices() override;
    // Found again by identity, in the same listing the port is opened from.
    OpenResult<InputPort> openInput(const DeviceEntry& listed, InputSink& sink) override;
    OpenResult<OutputPort> openOutput(const DeviceEntry& listed) override;
    std::string inputThreadPolicy() override;

    // The client's number as the sequencer knows it.
    int clientId() const noexcept { return clientId_; }
    // The port of ours that receives the system's announcements; it is never
    // listed and lives as long as the driver.
    int watchPort() const noexcept { return watchPort_; }

  private:
    class Input;
    class Output;
    class InputThread;  // reads the events and hands them to the open inputs
    struct Address {
        int client;
        int port;
        std::string name;
        std::string clientName;
    };

    // The ports of others that `caps` allow, in (client, port) order, with
    // their entries; both under controlMutex_.
    std::vector<Address> ports(unsigned caps);
    std::vector<DeviceEntry> entriesOf(std::vector<Address>& ports);
    std::vector<DeviceEntry> entries(unsigned caps);
    // The port `listed` names, as the sequencer has them now.
    std::optional<Address> find(unsigned caps, const DeviceEntry& listed);
    int makePort(const char* name, unsigned caps);  // under controlMutex_
    // Whether the subscription from sender to dest still stands.
    bool subscribed(int senderClient, int senderPort, int destClient, int destPort) const noexcept;

    _snd_seq* const seq_;
    const int clientId_;
    const int watchPort_;
    int lastPort_ = 0;  // the number the last port of ours was made with; under controlMutex_
    std::mutex controlMutex_;
    std::mutex longMutex_;
    std::unique_ptr<ChangeNotifier> notifier_;  // outlives the input thread, which wakes it
    std::unique_ptr<InputThread> inputThread_;  // its inputs under controlMutex_
};

}  // namespace mm
