// The JACK driver: the MIDI ports of the other JACK clients are the devices.
//
// One client, "Kestivar", per process. Opening a device registers a port of
// ours and connects it to the chosen one. The process callback hands each
// input event to the layer in frame order; a short message sent while that
// hand-off runs is written into the same cycle at the same frame. Sends from
// other threads go through lock-free queues into the next cycle.
#pragma once

#include "GracePeriod.h"
#include "MidiDriver.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;

namespace mm {

class JackInput;
class JackOutput;
struct JackOutputState;

class JackDriver final : public Driver, public std::enable_shared_from_this<JackDriver> {
  public:
    static constexpr std::size_t kMaxPorts = 16;

    // The process's client, opened on first use without starting a server;
    // null when no server answers. A client whose server has gone is replaced.
    static std::shared_ptr<JackDriver> connect();

    struct Key {  // only connect() makes a driver
      private:
        friend class JackDriver;
        Key() = default;
    };
    JackDriver(Key, jack_client_t* client);
    ~JackDriver() override;
    JackDriver(const JackDriver&) = delete;
    JackDriver& operator=(const JackDriver&) = delete;

    const char* name() const override { return "JACK"; }
    std::vector<std::string> inputNames() override;
    std::vector<std::string> outputNames() override;
    std::unique_ptr<InputPort> openInput(std::size_t index, InputSink& sink,
                                         MMRESULT& error) override;
    std::unique_ptr<OutputPort> openOutput(std::size_t index, MMRESULT& error) override;

    // The client's name as the server knows it.
    std::string clientName() const;
    // True once the server has shut down or dropped us.
    bool serverGone() const noexcept { return gone_.load(std::memory_order_acquire); }
    // Output events dropped so far: a full output buffer or a full send queue.
    std::uint64_t droppedEvents() const noexcept {
        return dropped_.load(std::memory_order_relaxed);
    }

  private:
    friend class JackInput;
    friend class JackOutput;
    struct Device {
        std::string port;   // full JACK name
        std::string label;  // the name shown
    };

    bool start();
    std::vector<Device> devices(bool readable);
    jack_port_t* registerPort(bool input);
    void closeInput(JackInput& in);
    void closeOutput(JackOutput& out);
    // Waits until the process thread is outside any cycle that may have seen
    // a slot before it was cleared; false if it never came out.
    bool waitCycleOut();
    void countDrop() noexcept { dropped_.fetch_add(1, std::memory_order_relaxed); }
    void beginOutput(JackOutputState& out, std::uint32_t nframes) noexcept;
    void sendShort(JackOutputState& out, const std::uint8_t* data, std::size_t size) noexcept;

    static int processCallback(std::uint32_t nframes, void* arg) noexcept;
    void serverShutDown() noexcept;
    void process(std::uint32_t nframes) noexcept;
    void processInputs(std::uint32_t nframes) noexcept;

    jack_client_t* const client_;
    std::mutex apiMutex_;  // opens, closes and listings; never taken by the process thread
    std::atomic<JackInput*> inputs_[kMaxPorts] = {};
    // Output state lives as long as the driver, so that the process thread and
    // the shutdown callback never meet a port that has gone.
    std::unique_ptr<JackOutputState[]> outputs_;
    GracePeriod cycles_;       // a turn per process cycle
    std::uint32_t cycle_ = 0;  // process thread only
    std::atomic<bool> gone_{false};
    std::atomic<std::uint64_t> dropped_{0};
};

}  // namespace mm
