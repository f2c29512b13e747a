/*
 * An in-process MIDI driver driven by tests. They set or edit the device lists, script the results
 * of coming opens and closes, inject input, hold back long-message completions, and read back
 * sends and observed calls. One worker thread runs posted jobs in order (change reports, injected
 * input, long completions), and sync() waits until its queue is empty. mutex_ guards the lists,
 * scripts, open-port sets and records. gInputsMutex is taken before it wherever input is delivered
 * or an input port opens or is destroyed.
 */
#include "VirtualMidiDriver.h"

#include "platform/mmsystem/layer/MidiParser.h"

#include <algorithm>
#include <array>

namespace mm {

namespace {
// Sinks are called with only this lock held, never mutex_, so a sink may call driver methods that
// take mutex_.
std::mutex gInputsMutex;  // held while input is delivered, so a close waits for it
}

class VirtualMidiDriver::VirtualInput final : public InputPort {
  public:
    VirtualInput(VirtualMidiDriver& d, std::string id, InputSink& s)
        : driver(d), identity(std::move(id)), sink(s) {}
    // Taking gInputsMutex first makes destruction wait for a delivery under way; once the port is
    // erased, no later delivery can pick its sink.
    ~VirtualInput() override {
        std::lock_guard in(gInputsMutex);
        std::lock_guard lock(driver.mutex_);
        driver.openIn_.erase(this);
    }
    // Only reports the next scripted close result; the port leaves openIn_ in the destructor.
    MMRESULT close() override {
        std::lock_guard lock(driver.mutex_);
        return driver.takeScripted(driver.inCloses_);
    }
    bool deviceGone() const noexcept override { return gone.load(); }
    VirtualMidiDriver& driver;
    std::string identity;  // under the driver's mutex
    InputSink& sink;
    std::atomic<bool> gone{false};
};

class VirtualMidiDriver::VirtualOutput final : public OutputPort {
  public:
    VirtualOutput(VirtualMidiDriver& d, std::size_t dev, std::string id)
        : driver(d), device(dev), identity(std::move(id)) {}
    // Held blocks of this port are completed before it leaves openOut_. A posted completion that
    // runs after the erase finds the port missing and does nothing.
    ~VirtualOutput() override {
        driver.dropLongsOf(this);
        std::lock_guard lock(driver.mutex_);
        driver.openOut_.erase(this);
    }
    // Short messages are recorded at once on the caller's thread.
    void sendShort(const std::uint8_t* data, std::size_t size) noexcept override {
        if (gone.load()) return;  // the device is not there to take it
        driver.recordSend(device, data, size, false);
    }
    // While holdLongs is on, the block waits in heldLongs_ until releaseLongs posts it or the port
    // drops it. Otherwise longDone comes later from the worker, not from inside this call.
    MMRESULT sendLong(const std::uint8_t* data, std::size_t size, MIDIHDR* header,
                      LongCompletion& done) override {
        PendingLong p{data, size, header, &done, device, this};
        {
            std::lock_guard lock(driver.mutex_);
            if (driver.holdLongs_) {
                driver.heldLongs_.push_back(p);
                return MMSYSERR_NOERROR;
            }
        }
        driver.post([this, p] { driver.completeLong(p); });
        return MMSYSERR_NOERROR;
    }
    // sync() first lets completions already posted run; the port's held blocks then get longDone
    // on this thread.
    void cancelLong() override {
        driver.sync();  // blocks already posted finish first
        driver.dropLongsOf(this);
    }
    MMRESULT close() override {
        std::lock_guard lock(driver.mutex_);
        return driver.takeScripted(driver.outCloses_);
    }
    bool deviceGone() const noexcept override { return gone.load(); }
    VirtualMidiDriver& driver;
    const std::size_t device;  // its position when it was opened
    std::string identity;      // under the driver's mutex
    std::atomic<bool> gone{false};
};

VirtualMidiDriver::VirtualMidiDriver() : thread_([this] { run(); }) {}

// run() drains every queued job before it returns, so reports and completions posted earlier still
// run before join() returns.
VirtualMidiDriver::~VirtualMidiDriver() {
    setCallObserver(nullptr);
    {
        std::lock_guard lock(workMutex_);
        quit_ = true;
    }
    workCv_.notify_all();
    thread_.join();
}

std::shared_ptr<VirtualMidiDriver> VirtualMidiDriver::install() {
    auto d = std::make_shared<VirtualMidiDriver>();
    installDriver(d);
    setCallObserver(d.get());
    return d;
}

// Each job runs with workMutex_ released so it can post more work. busy_ stays set through the
// job, so sync() cannot return between popping a job and finishing it.
void VirtualMidiDriver::run() {
    std::unique_lock lock(workMutex_);
    for (;;) {
        workCv_.wait(lock, [this] { return quit_ || !work_.empty(); });
        if (work_.empty()) return;  // quit once drained
        auto job = std::move(work_.front());
        work_.pop_front();
        busy_ = true;
        lock.unlock();
        job();
        lock.lock();
        busy_ = false;
        if (work_.empty()) idleCv_.notify_all();
    }
}

void VirtualMidiDriver::post(std::function<void()> work) {
    {
        std::lock_guard lock(workMutex_);
        work_.push_back(std::move(work));
    }
    workCv_.notify_one();
}

// On the worker itself busy_ is set by the running job, so waiting here would never end.
void VirtualMidiDriver::sync() {
    if (std::this_thread::get_id() == thread_.get_id()) return;
    std::unique_lock lock(workMutex_);
    idleCv_.wait(lock, [this] { return work_.empty() && !busy_; });
}

namespace {
std::vector<DeviceEntry> entriesOf(const std::vector<std::string>& names) {
    std::vector<DeviceEntry> v;
    v.reserve(names.size());
    for (const std::string& n : names) v.push_back(DeviceEntry{n, n, {}});
    return v;
}

// Ports stay open and registered; deliveries and short sends skip them from then on.
template <class Ports>
void markGone(Ports& ports, const std::string& identity) {
    for (auto* p : ports)
        if (p->identity == identity) p->gone.store(true);
}

// Renaming A to B leaves the entry with identity B and A among its aliases, and moves open ports
// to B, so input injected at that position still reaches them.
template <class Ports>
void rename(std::vector<DeviceEntry>& list, Ports& ports, const std::string& from,
            const std::string& to) {
    for (DeviceEntry& e : list) {
        if (e.identity != from) continue;
        e.aliases.push_back(from);
        e.name = e.identity = to;
    }
    for (auto* p : ports)
        if (p->identity == from) p->identity = to;
}

// Later entries move up one place, so after removing index 1, an injection at index 1 reaches what
// was index 2.
void remove(std::vector<DeviceEntry>& list, const std::string& identity) {
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const DeviceEntry& e) { return e.identity == identity; }),
               list.end());
}
}  // namespace

// Unlike add, remove and rename, this sends no change report and leaves open ports alone.
void VirtualMidiDriver::setInputs(const std::vector<std::string>& names) {
    std::lock_guard lock(mutex_);
    inputs_ = entriesOf(names);
}
void VirtualMidiDriver::setOutputs(const std::vector<std::string>& names) {
    std::lock_guard lock(mutex_);
    outputs_ = entriesOf(names);
}

// Reports go through the worker, so they reach the layer after mutex_ is released and in order
// with injected input.
void VirtualMidiDriver::reportLater() {
    post([] { reportDeviceChange(); });
}

// A position past the end appends: position 5 in a list of two makes the device third.
void VirtualMidiDriver::add(std::vector<DeviceEntry>& list, const std::string& name,
                            std::size_t position) {
    const auto at =
        position < list.size() ? list.begin() + static_cast<std::ptrdiff_t>(position) : list.end();
    list.insert(at, DeviceEntry{name, name, {}});
}

void VirtualMidiDriver::addInput(const std::string& name, std::size_t position) {
    {
        std::lock_guard lock(mutex_);
        add(inputs_, name, position);
    }
    reportLater();
}
void VirtualMidiDriver::addOutput(const std::string& name, std::size_t position) {
    {
        std::lock_guard lock(mutex_);
        add(outputs_, name, position);
    }
    reportLater();
}
void VirtualMidiDriver::removeInput(const std::string& name) {
    {
        std::lock_guard lock(mutex_);
        remove(inputs_, name);
        markGone(openIn_, name);
    }
    reportLater();
}
void VirtualMidiDriver::removeOutput(const std::string& name) {
    {
        std::lock_guard lock(mutex_);
        remove(outputs_, name);
        markGone(openOut_, name);
    }
    reportLater();
}
void VirtualMidiDriver::renameInput(const std::string& from, const std::string& to) {
    {
        std::lock_guard lock(mutex_);
        rename(inputs_, openIn_, from, to);
    }
    reportLater();
}
void VirtualMidiDriver::renameOutput(const std::string& from, const std::string& to) {
    {
        std::lock_guard lock(mutex_);
        rename(outputs_, openOut_, from, to);
    }
    reportLater();
}
void VirtualMidiDriver::scriptInputOpens(std::vector<MMRESULT> r) {
    std::lock_guard lock(mutex_);
    inOpens_.assign(r.begin(), r.end());
}
void VirtualMidiDriver::scriptOutputOpens(std::vector<MMRESULT> r) {
    std::lock_guard lock(mutex_);
    outOpens_.assign(r.begin(), r.end());
}
void VirtualMidiDriver::scriptInputCloses(std::vector<MMRESULT> r) {
    std::lock_guard lock(mutex_);
    inCloses_.assign(r.begin(), r.end());
}
void VirtualMidiDriver::scriptOutputCloses(std::vector<MMRESULT> r) {
    std::lock_guard lock(mutex_);
    outCloses_.assign(r.begin(), r.end());
}

// Callers hold mutex_. An empty script means success; a scripted MMSYSERR_NOERROR lets one call
// through while still using up its place.
MMRESULT VirtualMidiDriver::takeScripted(std::deque<MMRESULT>& script) {
    if (script.empty()) return MMSYSERR_NOERROR;
    const MMRESULT r = script.front();
    script.pop_front();
    return r;
}

std::vector<DeviceEntry> VirtualMidiDriver::inputDevices() {
    std::lock_guard lock(mutex_);
    return inputs_;
}
std::vector<DeviceEntry> VirtualMidiDriver::outputDevices() {
    std::lock_guard lock(mutex_);
    return outputs_;
}

// A device no longer listed fails before the script is read, so it uses up no scripted refusal.
OpenResult<InputPort> VirtualMidiDriver::openInput(const DeviceEntry& listed, InputSink& sink) {
    std::lock_guard in(gInputsMutex);
    std::lock_guard lock(mutex_);
    const auto index = findListed(inputs_, listed);
    if (!index) return MMSYSERR_BADDEVICEID;
    if (const MMRESULT refused = takeScripted(inOpens_))
        return {refused, "refused as the test scripted (" + std::to_string(refused) + ")"};
    auto port = std::make_unique<VirtualInput>(*this, inputs_[*index].identity, sink);
    openIn_.insert(port.get());
    return port;
}

OpenResult<OutputPort> VirtualMidiDriver::openOutput(const DeviceEntry& listed) {
    std::lock_guard lock(mutex_);
    const auto index = findListed(outputs_, listed);
    if (!index) return MMSYSERR_BADDEVICEID;
    if (const MMRESULT refused = takeScripted(outOpens_))
        return {refused, "refused as the test scripted (" + std::to_string(refused) + ")"};
    auto port = std::make_unique<VirtualOutput>(*this, *index, outputs_[*index].identity);
    openOut_.insert(port.get());
    return port;
}

// Sinks of matching ports not flagged gone are gathered under mutex_, at most sixteen, then called
// under gInputsMutex alone. An index past the list delivers nothing. Each repetition reaches every
// sink before the next starts.
void VirtualMidiDriver::deliverRepeated(std::size_t device, const std::uint8_t* bytes,
                                        std::size_t size, std::size_t count) {
    std::lock_guard in(gInputsMutex);
    std::array<InputSink*, 16> sinks{};
    std::size_t n = 0;
    {
        std::lock_guard lock(mutex_);
        if (device >= inputs_.size()) return;
        for (VirtualInput* p : openIn_)
            if (p->identity == inputs_[device].identity && !p->gone.load() && n < sinks.size())
                sinks[n++] = &p->sink;
    }
    for (std::size_t i = 0; i < count; ++i)
        for (std::size_t k = 0; k < n; ++k) sinks[k]->midiBytes(bytes, size);
}

void VirtualMidiDriver::injectRepeated(std::size_t device, std::vector<std::uint8_t> bytes,
                                       std::size_t count) {
    post([this, device, bytes = std::move(bytes), count] {
        deliverRepeated(device, bytes.data(), bytes.size(), count);
    });
}

void VirtualMidiDriver::injectBytes(std::size_t device, std::vector<std::uint8_t> bytes) {
    injectRepeated(device, std::move(bytes), 1);
}

// For a status taking two data bytes, 0x00403C90 becomes 90 3C 40, low byte first; bytes above the
// data are dropped.
void VirtualMidiDriver::injectShort(std::size_t device, DWORD packed) {
    const auto status = static_cast<std::uint8_t>(packed);
    // A byte that starts no short message goes alone.
    const int data = std::max(shortDataLength(status), 0);
    std::vector<std::uint8_t> bytes{status};
    for (int i = 1; i <= data; ++i) bytes.push_back(static_cast<std::uint8_t>(packed >> (8 * i)));
    injectBytes(device, std::move(bytes));
}

// Chooses sinks as deliverRepeated does, but without the sixteen-sink cap.
void VirtualMidiDriver::injectSysexError(std::size_t device) {
    post([this, device] {
        std::lock_guard in(gInputsMutex);
        std::vector<InputSink*> sinks;
        {
            std::lock_guard lock(mutex_);
            if (device >= inputs_.size()) return;
            for (VirtualInput* p : openIn_)
                if (p->identity == inputs_[device].identity && !p->gone.load())
                    sinks.push_back(&p->sink);
        }
        for (InputSink* s : sinks) s->sysexError();
    });
}

// Every send is counted; its bytes are kept only while recordSends_ is set.
void VirtualMidiDriver::recordSend(std::size_t device, const std::uint8_t* data, std::size_t size,
                                   bool sysex) {
    sendCount_.fetch_add(1, std::memory_order_relaxed);
    if (!recordSends_.load(std::memory_order_relaxed)) return;
    std::lock_guard lock(mutex_);
    sent_.push_back(Sent{device, std::vector<std::uint8_t>(data, data + size), sysex});
}

// Recorded before longDone, so whoever sees the completion finds the send already in sent().
void VirtualMidiDriver::completeLong(const PendingLong& p) {
    {
        std::lock_guard lock(mutex_);
        if (!openOut_.count(p.port)) return;  // port gone: dropLongsOf completed it
    }
    recordSend(p.device, p.data, p.size, true);
    p.done->longDone(p.header);
}

// stable_partition keeps other ports' held blocks in their order. This port's blocks are completed
// outside mutex_ and are not recorded as sent.
void VirtualMidiDriver::dropLongsOf(VirtualOutput* port) {
    std::vector<PendingLong> mine;
    {
        std::lock_guard lock(mutex_);
        auto it = std::stable_partition(heldLongs_.begin(), heldLongs_.end(),
                                        [port](const PendingLong& p) { return p.port != port; });
        mine.assign(it, heldLongs_.end());
        heldLongs_.erase(it, heldLongs_.end());
    }
    for (const PendingLong& p : mine) p.done->longDone(p.header);
}

void VirtualMidiDriver::holdLongs(bool hold) {
    std::lock_guard lock(mutex_);
    holdLongs_ = hold;
}

// Posts every held block in order but leaves holdLongs_ as it is, so later sends are still held
// until holdLongs(false).
void VirtualMidiDriver::releaseLongs() {
    std::vector<PendingLong> held;
    {
        std::lock_guard lock(mutex_);
        held.swap(heldLongs_);
    }
    for (const PendingLong& p : held) post([this, p] { completeLong(p); });
}

std::vector<VirtualMidiDriver::Sent> VirtualMidiDriver::sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

// Packs each short send low byte first: 90 3C 40 gives 0x00403C90. SysEx sends are skipped.
std::vector<DWORD> VirtualMidiDriver::sentShortWords() const {
    std::lock_guard lock(mutex_);
    std::vector<DWORD> words;
    for (const Sent& s : sent_) {
        if (s.sysex) continue;
        DWORD w = 0;
        for (std::size_t i = 0; i < s.bytes.size(); ++i) w |= DWORD{s.bytes[i]} << (8 * i);
        words.push_back(w);
    }
    return words;
}

void VirtualMidiDriver::clearSent() {
    std::lock_guard lock(mutex_);
    sent_.clear();
}

void VirtualMidiDriver::onCall(const CallRecord& call) noexcept {
    if (!recordCalls_.load(std::memory_order_relaxed)) return;
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
}

std::vector<CallRecord> VirtualMidiDriver::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::size_t VirtualMidiDriver::countCalls(Api api) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(
        calls_.begin(), calls_.end(), [api](const CallRecord& c) { return c.api == api; }));
}

void VirtualMidiDriver::clearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

// Picks calls made from inside an input callback whose Api is no later than midiInAddBuffer in the
// enum.
std::vector<CallRecord> VirtualMidiDriver::callbackViolations() const {
    std::lock_guard lock(mutex_);
    std::vector<CallRecord> v;
    for (const CallRecord& c : calls_)
        if (c.fromInputCallback && c.api <= Api::midiInAddBuffer) v.push_back(c);
    return v;
}

// Both counts include ports flagged gone: a port leaves its set only when destroyed, not at
// close().
std::size_t VirtualMidiDriver::openInputs() const {
    std::lock_guard lock(mutex_);
    return openIn_.size();
}
std::size_t VirtualMidiDriver::openOutputs() const {
    std::lock_guard lock(mutex_);
    return openOut_.size();
}

}  // namespace mm
