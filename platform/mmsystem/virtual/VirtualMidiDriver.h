// An in-process, scriptable driver for tests and benchmarks. Devices are
// names set in code; input is injected from the driver's own thread; every
// call into the layer and every message sent is logged in order.
#pragma once

#include "platform/mmsystem/MidiDriver.h"
#include "platform/mmsystem/layer/CallObserver.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace mm {

class VirtualMidiDriver final : public Driver, public CallObserver {
  public:
    struct Sent {
        std::size_t device;
        std::vector<std::uint8_t> bytes;
        bool sysex;
    };

    VirtualMidiDriver();
    ~VirtualMidiDriver() override;

    // Makes this the active driver and the call observer; undone by the
    // destructor.
    static std::shared_ptr<VirtualMidiDriver> install();

    // --- devices ---
    // Sets the devices quietly, as they are before anyone lists them.
    void setInputs(const std::vector<std::string>& names);
    void setOutputs(const std::vector<std::string>& names);
    // Devices that come and go while the program runs; each change is
    // reported to the layer from the driver's thread, as a backend does. A
    // device's identity is its name; a renamed one keeps its old names as
    // aliases, and its open ports stay connected. Open ports of a removed
    // device are gone for good, even when a device of its name comes back.
    void addInput(const std::string& name, std::size_t position = SIZE_MAX);
    void addOutput(const std::string& name, std::size_t position = SIZE_MAX);
    void removeInput(const std::string& name);
    void removeOutput(const std::string& name);
    void renameInput(const std::string& from, const std::string& to);
    void renameOutput(const std::string& from, const std::string& to);
    // The next opens of an input or output answer `result` (one per entry).
    void scriptInputOpens(std::vector<MMRESULT> results);
    void scriptOutputOpens(std::vector<MMRESULT> results);
    // The next closes of an input or output port answer these, in order.
    void scriptInputCloses(std::vector<MMRESULT> results);
    void scriptOutputCloses(std::vector<MMRESULT> results);

    // --- input, delivered on the driver's thread to every open port of the device ---
    void injectBytes(std::size_t device, std::vector<std::uint8_t> bytes);
    void injectShort(std::size_t device, DWORD packed);
    void injectSysexError(std::size_t device);
    // Delivers `bytes` `count` times in one go on the driver thread.
    void injectRepeated(std::size_t device, std::vector<std::uint8_t> bytes, std::size_t count);
    // Delivers `bytes` `count` times to the device's open inputs on the calling
    // thread, which must be the driver thread (inside post()). Allocates nothing.
    void deliverRepeated(std::size_t device, const std::uint8_t* bytes, std::size_t size,
                         std::size_t count);
    // Runs `work` on the driver thread.
    void post(std::function<void()> work);
    // Waits until everything posted so far has run.
    void sync();
    std::thread::id threadId() const { return thread_.get_id(); }

    // --- output ---
    // While held, SysEx blocks stay queued until releaseLongs().
    void holdLongs(bool hold);
    void releaseLongs();
    // Logging of sent messages; on by default. Off, only counts are kept.
    void setRecordSends(bool on) { recordSends_.store(on); }
    std::vector<Sent> sent() const;
    std::vector<DWORD> sentShortWords() const;  // short messages, packed, in order
    std::uint64_t sendCount() const { return sendCount_.load(); }
    void clearSent();

    // --- the call log ---
    std::vector<CallRecord> calls() const;
    std::size_t countCalls(Api api) const;
    void clearCalls();
    // midiIn calls made from inside an input callback.
    std::vector<CallRecord> callbackViolations() const;
    void setRecordCalls(bool on) { recordCalls_.store(on); }

    std::size_t openInputs() const;
    std::size_t openOutputs() const;

    // Driver
    const char* name() const override { return "virtual"; }
    std::vector<DeviceEntry> inputDevices() override;
    std::vector<DeviceEntry> outputDevices() override;
    OpenResult<InputPort> openInput(const DeviceEntry& listed, InputSink& sink) override;
    OpenResult<OutputPort> openOutput(const DeviceEntry& listed) override;

    // CallObserver
    void onCall(const CallRecord& call) noexcept override;

  private:
    class VirtualInput;
    class VirtualOutput;
    friend class VirtualInput;
    friend class VirtualOutput;

    struct PendingLong {
        const std::uint8_t* data;
        std::size_t size;
        MIDIHDR* header;
        LongCompletion* done;
        std::size_t device;
        VirtualOutput* port;
    };

    void run();
    void reportLater();
    void add(std::vector<DeviceEntry>& list, const std::string& name, std::size_t position);
    MMRESULT takeScripted(std::deque<MMRESULT>& script);
    void recordSend(std::size_t device, const std::uint8_t* data, std::size_t size, bool sysex);
    void completeLong(const PendingLong& p);
    void dropLongsOf(VirtualOutput* port);

    mutable std::mutex mutex_;  // devices, scripts, ports, logs
    std::vector<DeviceEntry> inputs_, outputs_;
    std::deque<MMRESULT> inOpens_, outOpens_, inCloses_, outCloses_;
    std::set<VirtualInput*> openIn_;
    std::set<VirtualOutput*> openOut_;
    std::vector<Sent> sent_;
    std::vector<CallRecord> calls_;
    std::vector<PendingLong> heldLongs_;
    bool holdLongs_ = false;
    std::atomic<bool> recordSends_{true};
    std::atomic<bool> recordCalls_{true};
    std::atomic<std::uint64_t> sendCount_{0};

    std::mutex workMutex_;
    std::condition_variable workCv_, idleCv_;
    std::deque<std::function<void()>> work_;
    bool busy_ = false;
    bool quit_ = false;
    std::thread thread_;
};

}  // namespace mm
