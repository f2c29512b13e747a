// The ALSA sequencer driver: one sequencer client "Kestivar" for the process.
//
// Devices are the other clients' ports in (client, port) order. Opening a
// device makes a port of ours and subscribes it to the chosen one. One input
// thread, running while any input is open, waits on the sequencer and feeds
// each event's bytes to the open input it is addressed to. Output goes out
// directly, without a queue.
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

#include "GracePeriod.h"
#include "MidiDriver.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct _snd_seq;
struct snd_seq_event;

namespace mm {

class AlsaDriver final : public Driver {
  public:
  private:
    struct Key {};

  public:
    // The driver, or null when the sequencer does not open.
    static std::shared_ptr<Driver> connect();
    AlsaDriver(Key, _snd_seq* seq, int wakeFd);
    ~AlsaDriver() override;

    const char* name() const override { return "alsa"; }
    std::vector<std::string> inputNames() override;
    std::vector<std::string> outputNames() override;
    std::unique_ptr<InputPort> openInput(std::size_t index, InputSink& sink,
                                         MMRESULT& error) override;
    std::unique_ptr<OutputPort> openOutput(std::size_t index, MMRESULT& error) override;

    int clientId() const noexcept { return clientId_; }

  private:
    class Input;
    class Output;
    struct Address {
        int client;
        int port;
        std::string name;
    };

    std::vector<Address> ports(unsigned caps);
    int makePort(const char* name, unsigned caps);

    // Input side: the port table the input thread reads, and the handshake
    // that tells a closing input when the thread can no longer be inside it.
    void attach(int port, Input* input);
    void detach(int port);
    void startThread();
    void stopThread();
    void wake() noexcept;
    void run();
    void dispatch(snd_seq_event* ev) noexcept;
    void dropInput() noexcept;

    _snd_seq* const seq_;
    const int wakeFd_;  // an eventfd; a write wakes the input thread
    int clientId_ = -1;

    std::mutex controlMutex_;
    std::mutex longMutex_;

    static constexpr int kMaxPorts = 256;  // port numbers of a client are 0..255
    std::atomic<Input*> inputs_[kMaxPorts] = {};
    std::size_t openInputs_ = 0;  // under controlMutex_
    GracePeriod turns_;           // a turn per batch of events the input thread hands on
    std::atomic<bool> quit_{false};
    std::thread thread_;
};

}  // namespace mm
