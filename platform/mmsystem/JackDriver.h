// The JACK driver: the MIDI ports of the other JACK clients are the devices.
//
// One client, "Kestivar", per process. Opening a device registers a port of
// ours and connects it to the chosen one. The process callback hands each
// input event to the layer in frame order; a short message sent while that
// hand-off runs is written into the same cycle at the same frame. Sends from
// other threads go through lock-free queues into the next cycle. Threads and
// closes: docs/port-lifecycle.md.
#pragma once

#include "MidiDriver.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;

namespace mm {

class JackDriver final : public Driver {
    struct Key {  // only connect() makes a driver
        explicit Key() = default;
    };

  public:
    // The process's client, opened on first use without starting a server;
    // null when no server answers. A client whose server has gone is replaced.
    static std::shared_ptr<JackDriver> connect();
    JackDriver(Key, jack_client_t* client);
    ~JackDriver() override;
    JackDriver(const JackDriver&) = delete;
    JackDriver& operator=(const JackDriver&) = delete;

    const char* name() const override { return "jack"; }
    std::vector<std::string> inputNames() override;
    std::vector<std::string> outputNames() override;
    // A port's identity is its full name; its JACK aliases and the names it
    // had before a rename are its aliases.
    std::vector<DeviceEntry> inputDevices() override;
    std::vector<DeviceEntry> outputDevices() override;
    OpenResult<InputPort> openInput(std::size_t index, InputSink& sink) override;
    OpenResult<OutputPort> openOutput(std::size_t index) override;

    // The client's name as the server knows it.
    std::string clientName() const;
    // True once the server has shut down or dropped us.
    bool serverGone() const noexcept;
    // Output events dropped so far: a full output buffer or a full send queue.
    std::uint64_t droppedEvents() const noexcept;

  private:
    class Input;
    class Output;
    class Process;  // what the process thread works on
    struct Device {
        std::string port;   // full JACK name
        std::string label;  // the name shown
        std::vector<std::string> aliases;
    };

    bool start();
    std::vector<Device> devices(bool readable);
    std::vector<DeviceEntry> entries(bool readable);
    // Notification thread: a port was renamed.
    void renamed(const char* from, const char* to);
    jack_port_t* registerPort(bool input);

    jack_client_t* const client_;
    std::mutex apiMutex_;  // opens, closes and listings; never taken by the process thread
    // The names renamed ports had before; taken by the notification thread
    // only for the copy, never across a call into JACK.
    std::mutex formerNamesMutex_;
    std::map<std::string, std::vector<std::string>> formerNames_;
    // The shutdown callback may run on the process thread: it only wakes this
    // thread, which tells the layer that every device has gone.
    std::binary_semaphore shutdownSeen_{0};
    std::atomic<bool> quit_{false};
    std::thread shutdownNotifier_;
    // Lives as long as the driver, so that the process thread and the
    // shutdown callback never meet a port that has gone.
    const std::unique_ptr<Process> process_;
};

}  // namespace mm
