#include "JackDriver.h"

#include "DriverFactory.h"
#include "GracePeriod.h"
#include "JackCycleOrder.h"
#include "JackDeviceLabel.h"
#include "JackEvent.h"
#include "JackShortQueue.h"

#include <jack/jack.h>
#include <jack/metadata.h>
#include <jack/midiport.h>

#include <atomic>
#include <chrono>

namespace mm {

namespace {

constexpr std::size_t kMaxPorts = 16;   // of each direction
constexpr std::size_t kLongSlots = 16;  // SysEx blocks queued per output
constexpr auto kCycleWait = std::chrono::seconds(2);

// The input event being handed to the layer on the process thread. A short
// message sent while it is set goes into the same cycle at its frame.
struct HandOff {
    const void* process;
    std::uint32_t cycle;
    std::uint32_t frame;
};
thread_local const HandOff* tHandOff = nullptr;
thread_local bool tInCycle = false;

enum LongState : int { kFree, kQueued, kSending };

struct LongSlot {
    std::atomic<int> state{kFree};
    std::atomic<std::uint64_t> seq{0};  // read while another thread may refill the slot
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    MIDIHDR* header = nullptr;
    LongCompletion* done = nullptr;

    // Gives the block back unsent or after sending; false if another thread
    // already took it.
    bool complete(int from) noexcept {
        int expected = from;
        if (from != kSending &&
            !state.compare_exchange_strong(expected, kSending, std::memory_order_acq_rel))
            return false;
        // Done before the slot is free, so that a cancel that sees it free
        // knows the block is back.
        done->longDone(header);
        state.store(kFree, std::memory_order_release);
        return true;
    }
};

// One output's state, kept for the driver's life in a fixed slot.
struct OutputState {
    std::atomic<bool> inUse{false};   // allocated to an open port
    std::atomic<bool> active{false};  // served by the process thread
    jack_port_t* port = nullptr;
    void* buffer = nullptr;         // this cycle's buffer; process thread
    std::uint32_t bufferCycle = 0;  // the cycle `buffer` belongs to
    std::atomic<std::uint64_t> seq{0};
    // Taken by the threads other than the process thread that give blocks
    // back, so that a slot being sent can only be the process thread's.
    std::mutex giveBack;
    JackShortQueue<1024> shorts;
    LongSlot longs[kLongSlots];

    LongSlot* oldestLong() noexcept {
        LongSlot* best = nullptr;
        for (LongSlot& l : longs)
            if (l.state.load(std::memory_order_acquire) == kQueued &&
                (!best ||
                 l.seq.load(std::memory_order_relaxed) < best->seq.load(std::memory_order_relaxed)))
                best = &l;
        return best;
    }
};

void quiet(const char*) {}

}  // namespace

// --- the process thread's side ---

class JackDriver::Process {
  public:
    struct InputSlot {  // what the process thread reads of an open input
        jack_port_t* port;
        InputSink* sink;
    };

    static int callback(std::uint32_t nframes, void* arg) noexcept {
        jackCycleBegins();
        static_cast<Process*>(arg)->cycle(nframes);
        jackCycleEnds();
        return 0;
    }
    void serverShutDown() noexcept;
    bool gone() const noexcept { return gone_.load(std::memory_order_acquire); }
    std::uint64_t dropped() const noexcept { return dropped_.load(std::memory_order_relaxed); }

    // --- other threads ---
    // Waits until the process thread is outside any cycle that may have seen
    // a slot before it was cleared; false if it never came out in `limit`.
    bool waitCycleOut(std::chrono::milliseconds limit = kCycleWait) {
        return cycles_.waitTurnOut(limit);
    }
    // The slots; opens and closes change them under the driver's apiMutex_.
    std::atomic<InputSlot*>& input(std::size_t i) noexcept { return inputs_[i]; }
    OutputState& output(std::size_t i) noexcept { return outputs_[i]; }

    // --- any thread ---
    void sendShort(OutputState& out, const std::uint8_t* data, std::size_t size) noexcept;

  private:
    void cycle(std::uint32_t nframes) noexcept;
    void beginOutput(OutputState& out, std::uint32_t nframes) noexcept;
    void handInputs(std::uint32_t nframes) noexcept;
    void countDrop() noexcept { dropped_.fetch_add(1, std::memory_order_relaxed); }

    std::atomic<InputSlot*> inputs_[kMaxPorts] = {};
    OutputState outputs_[kMaxPorts];
    GracePeriod cycles_;         // a turn per process cycle
    std::uint32_t cycleNo_ = 0;  // process thread only
    std::atomic<bool> gone_{false};
    std::atomic<std::uint64_t> dropped_{0};
};

void JackDriver::Process::serverShutDown() noexcept {
    gone_.store(true, std::memory_order_seq_cst);
    // Blocks still waiting are never sent: give them back so their senders
    // and closers go on.
    for (OutputState& out : outputs_) {
        if (!out.inUse.load(std::memory_order_acquire)) continue;
        std::lock_guard lock(out.giveBack);
        for (LongSlot& l : out.longs) l.complete(kQueued);
    }
}

void JackDriver::Process::cycle(std::uint32_t nframes) noexcept {
    cycles_.beginTurn();
    tInCycle = true;
    ++cycleNo_;
    for (OutputState& out : outputs_)
        if (out.active.load(std::memory_order_seq_cst)) beginOutput(out, nframes);
    handInputs(nframes);
    tInCycle = false;
    cycles_.endTurn();
}

// Clears the port's buffer and writes at frame 0 what other threads queued
// since the last cycle, in the order they sent it.
void JackDriver::Process::beginOutput(OutputState& out, std::uint32_t nframes) noexcept {
    void* buf = jack_port_get_buffer(out.port, nframes);
    jack_midi_clear_buffer(buf);
    out.buffer = buf;
    out.bufferCycle = cycleNo_;
    bool wrote = false;
    for (;;) {
        const QueuedShort* s = out.shorts.front();
        LongSlot* l = out.oldestLong();
        if (!s && !l) break;
        if (s && (!l || s->seq < l->seq.load(std::memory_order_relaxed))) {
            if (jack_midi_event_write(buf, 0, s->bytes, s->size) == 0)
                wrote = true;
            else
                countDrop();
            out.shorts.pop();
            continue;
        }
        int expected = kQueued;
        if (!l->state.compare_exchange_strong(expected, kSending, std::memory_order_acq_rel))
            continue;  // given back meanwhile
        if (l->size <= jack_midi_max_event_size(buf)) {
            jack_midi_event_write(buf, 0, l->data, l->size);
            wrote = true;
        } else if (wrote) {
            l->state.store(kQueued, std::memory_order_release);  // the next cycle has room
            break;
        } else {
            countDrop();  // larger than an empty buffer holds
        }
        l->complete(kSending);
    }
}

void JackDriver::Process::sendShort(OutputState& out, const std::uint8_t* data,
                                    std::size_t size) noexcept {
    const HandOff* h = tHandOff;
    if (h && h->process == this && out.bufferCycle == h->cycle) {
        if (jack_midi_event_write(out.buffer, h->frame, data, size) != 0) countDrop();
        return;
    }
    QueuedShort q{};
    q.seq = out.seq.fetch_add(1, std::memory_order_relaxed);
    for (std::size_t i = 0; i < size && i < 3; ++i) q.bytes[i] = data[i];
    q.size = static_cast<std::uint8_t>(size < 3 ? size : 3);
    if (!out.shorts.push(q)) countDrop();
}

// Hands the events of every open input to its sink, merged in frame order.
void JackDriver::Process::handInputs(std::uint32_t nframes) noexcept {
    struct Cursor {
        InputSink* sink;
        void* buf;
        std::uint32_t count;
        std::uint32_t next;
        jack_midi_event_t event;
    };
    Cursor cursors[kMaxPorts];
    std::size_t n = 0;
    for (std::atomic<InputSlot*>& slot : inputs_) {
        InputSlot* in = slot.load(std::memory_order_seq_cst);
        if (!in) continue;
        Cursor& c = cursors[n];
        c.sink = in->sink;
        c.buf = jack_port_get_buffer(in->port, nframes);
        c.count = jack_midi_get_event_count(c.buf);
        c.next = 0;
        if (c.count > 0 && jack_midi_event_get(&c.event, c.buf, 0) == 0) ++n;
    }
    HandOff handOff{this, cycleNo_, 0};
    tHandOff = &handOff;
    while (n > 0) {
        std::size_t first = 0;
        for (std::size_t k = 1; k < n; ++k)
            if (cursors[k].event.time < cursors[first].event.time) first = k;
        Cursor& c = cursors[first];
        handOff.frame = c.event.time;
        const JackEventSlice slice = sliceJackEvent(c.event.buffer, c.event.size);
        if (slice.length > 0) c.sink->midiBytes(c.event.buffer, slice.length);
        if (slice.endBlock) c.sink->midiBytes(&kBlockBreak, 1);
        if (++c.next < c.count && jack_midi_event_get(&c.event, c.buf, c.next) == 0) continue;
        cursors[first] = cursors[--n];
    }
    tHandOff = nullptr;
}

// --- ports ---

class JackDriver::Input final : public InputPort {
  public:
    Input(JackDriver& driver, jack_port_t* port, InputSink& sink, std::size_t slot)
        : driver_(driver), slot_{port, &sink}, index_(slot) {}
    ~Input() override { close(); }

    MMRESULT close() override {
        if (!open_) return MMSYSERR_NOERROR;
        if (tInCycle) return MMSYSERR_ERROR;  // the cycle in progress still uses this port
        std::lock_guard lock(driver_.apiMutex_);
        driver_.process_->input(index_).store(nullptr, std::memory_order_seq_cst);
        if (!driver_.process_->waitCycleOut()) return MMSYSERR_ERROR;
        if (!driver_.serverGone()) {
            jack_port_disconnect(driver_.client_, slot_.port);
            jack_port_unregister(driver_.client_, slot_.port);
        }
        open_ = false;
        return MMSYSERR_NOERROR;
    }

    Process::InputSlot* slot() noexcept { return &slot_; }

    // The connection to the device is gone: the device left, or the server.
    bool deviceGone() const noexcept override {
        return driver_.serverGone() || jack_port_connected(slot_.port) == 0;
    }

  private:
    JackDriver& driver_;
    Process::InputSlot slot_;
    const std::size_t index_;
    bool open_ = true;
};

class JackDriver::Output final : public OutputPort {
  public:
    Output(JackDriver& driver, OutputState& state) : driver_(driver), state_(state) {}
    ~Output() override { close(); }

    void sendShort(const std::uint8_t* data, std::size_t size) noexcept override {
        driver_.process_->sendShort(state_, data, size);
    }

    bool deviceGone() const noexcept override {
        return driver_.serverGone() || jack_port_connected(state_.port) == 0;
    }

    MMRESULT sendLong(const std::uint8_t* data, std::size_t size, MIDIHDR* header,
                      LongCompletion& done) override {
        if (driver_.serverGone()) return MMSYSERR_NODRIVER;
        for (LongSlot& l : state_.longs) {
            if (l.state.load(std::memory_order_acquire) != kFree) continue;
            l.data = data;
            l.size = size;
            l.header = header;
            l.done = &done;
            l.seq.store(state_.seq.fetch_add(1, std::memory_order_relaxed),
                        std::memory_order_relaxed);
            l.state.store(kQueued, std::memory_order_seq_cst);
            // A server that went meanwhile sends nothing more: take the block
            // back unless the shutdown already gave it back.
            if (driver_.serverGone()) {
                int expected = kQueued;
                if (l.state.compare_exchange_strong(expected, kFree, std::memory_order_acq_rel))
                    return MMSYSERR_NODRIVER;
            }
            return MMSYSERR_NOERROR;
        }
        return MMSYSERR_NOMEM;  // every slot holds a block not yet sent
    }

    void cancelLong() override {
        const auto deadline = std::chrono::steady_clock::now() + kCycleWait;
        std::unique_lock lock(state_.giveBack, std::defer_lock);
        if (!tInCycle) lock.lock();  // the process thread never waits
        for (LongSlot& l : state_.longs) {
            for (;;) {
                const int s = l.state.load(std::memory_order_acquire);
                if (s == kFree) break;
                if (s == kQueued) {
                    if (l.complete(kQueued)) break;
                    continue;
                }
                // Being written in the cycle running now; done at its end.
                if (tInCycle) break;
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0 || !driver_.process_->waitCycleOut(left)) break;
            }
        }
    }

    MMRESULT close() override {
        if (!open_) return MMSYSERR_NOERROR;
        if (tInCycle) return MMSYSERR_ERROR;
        std::lock_guard lock(driver_.apiMutex_);
        state_.active.store(false, std::memory_order_seq_cst);
        if (!driver_.process_->waitCycleOut()) return MMSYSERR_ERROR;
        if (!driver_.serverGone()) {
            jack_port_disconnect(driver_.client_, state_.port);
            jack_port_unregister(driver_.client_, state_.port);
        }
        state_.port = nullptr;
        state_.inUse.store(false, std::memory_order_release);
        open_ = false;
        return MMSYSERR_NOERROR;
    }

  private:
    JackDriver& driver_;
    OutputState& state_;
    bool open_ = true;
};

// --- the client ---

std::shared_ptr<JackDriver> JackDriver::connect() {
    static std::mutex mutex;
    static std::weak_ptr<JackDriver> current;
    std::lock_guard lock(mutex);
    if (auto d = current.lock(); d && !d->serverGone()) return d;

    jack_set_error_function(quiet);  // no server is no error worth printing
    jack_set_info_function(quiet);
    jack_status_t status{};
    jack_client_t* client = jack_client_open("Kestivar", JackNoStartServer, &status);
    if (!client) return nullptr;
    auto d = std::make_shared<JackDriver>(Key{}, client);
    if (!d->start()) return nullptr;
    current = d;
    return d;
}

std::shared_ptr<Driver> makeJackDriver() {
    return JackDriver::connect();
}

JackDriver::JackDriver(Key, jack_client_t* client)
    : client_(client), process_(std::make_unique<Process>()) {}

JackDriver::~JackDriver() {
    quit_.store(true);
    shutdownSeen_.release();
    if (shutdownNotifier_.joinable()) shutdownNotifier_.join();
    // Stops the process thread before the port state goes.
    jack_client_close(client_);
}

bool JackDriver::start() {
    if (jack_set_process_callback(client_, &Process::callback, process_.get()) != 0) return false;
    // The server's notices of ports and clients coming, going and being
    // renamed arrive on libjack's notification thread, never the process one.
    jack_set_port_registration_callback(
        client_, [](jack_port_id_t, int, void*) { reportDeviceChange(); }, nullptr);
    jack_set_client_registration_callback(
        client_, [](const char*, int, void*) { reportDeviceChange(); }, nullptr);
    jack_set_port_rename_callback(
        client_,
        [](jack_port_id_t, const char* from, const char* to, void* arg) {
            static_cast<JackDriver*>(arg)->renamed(from, to);
            reportDeviceChange();
        },
        this);
    shutdownNotifier_ = std::thread([this] {
        shutdownSeen_.acquire();
        if (!quit_.load()) reportDeviceChange();
    });
    jack_on_info_shutdown(
        client_,
        [](jack_status_t, const char*, void* arg) {
            auto* self = static_cast<JackDriver*>(arg);
            self->process_->serverShutDown();
            self->shutdownSeen_.release();
        },
        this);
    return jack_activate(client_) == 0;
}

bool JackDriver::serverGone() const noexcept {
    return process_->gone();
}

std::uint64_t JackDriver::droppedEvents() const noexcept {
    return process_->dropped();
}

std::string JackDriver::clientName() const {
    const char* n = jack_get_client_name(client_);
    return n ? n : "";
}

std::vector<JackDriver::Device> JackDriver::devices(bool readable) {
    std::vector<Device> physical;
    std::vector<Device> others;
    if (serverGone()) return physical;
    const char** names = jack_get_ports(client_, nullptr, JACK_DEFAULT_MIDI_TYPE,
                                        readable ? JackPortIsOutput : JackPortIsInput);
    if (!names) return physical;
    for (const char** n = names; *n; ++n) {
        jack_port_t* p = jack_port_by_name(client_, *n);
        if (!p || jack_port_is_mine(client_, p)) continue;
        Device d{*n, {}, {}};
        const std::string_view full(*n);
        const std::size_t colon = full.find(':');
        // The port's own name, shown when it has no pretty name or a blank one.
        const std::string plain =
            safeDeviceName(colon == std::string_view::npos
                               ? full
                               : jackDeviceLabel(full.substr(0, colon), full.substr(colon + 1)),
                           full);
        char* value = nullptr;
        char* type = nullptr;
        if (jack_get_property(jack_port_uuid(p), JACK_METADATA_PRETTY_NAME, &value, &type) == 0 &&
            value)
            d.label = safeDeviceName(value, plain);
        else
            d.label = plain;
        if (value) jack_free(value);
        if (type) jack_free(type);
        std::vector<char> alias[2];
        char* aliasBuffers[2];
        for (int i = 0; i < 2; ++i) {
            alias[i].assign(static_cast<std::size_t>(jack_port_name_size()) + 1, '\0');
            aliasBuffers[i] = alias[i].data();
        }
        const int aliasCount = jack_port_get_aliases(p, aliasBuffers);
        for (int i = 0; i < aliasCount && i < 2; ++i)
            if (*aliasBuffers[i]) d.aliases.emplace_back(aliasBuffers[i]);
        {
            std::lock_guard former(formerNamesMutex_);
            if (auto it = formerNames_.find(d.port); it != formerNames_.end())
                d.aliases.insert(d.aliases.end(), it->second.begin(), it->second.end());
        }
        (jack_port_flags(p) & JackPortIsPhysical ? physical : others).push_back(std::move(d));
    }
    jack_free(names);
    for (Device& d : others) physical.push_back(std::move(d));
    return physical;
}

std::vector<std::string> JackDriver::inputNames() {
    std::lock_guard lock(apiMutex_);
    std::vector<std::string> v;
    for (Device& d : devices(true)) v.push_back(std::move(d.label));
    return v;
}

std::vector<std::string> JackDriver::outputNames() {
    std::lock_guard lock(apiMutex_);
    std::vector<std::string> v;
    for (Device& d : devices(false)) v.push_back(std::move(d.label));
    return v;
}

std::vector<DeviceEntry> JackDriver::entries(bool readable) {
    std::lock_guard lock(apiMutex_);
    std::vector<DeviceEntry> v;
    for (Device& d : devices(readable))
        v.push_back(DeviceEntry{std::move(d.label), std::move(d.port), std::move(d.aliases)});
    return v;
}

std::vector<DeviceEntry> JackDriver::inputDevices() {
    return entries(true);
}

std::vector<DeviceEntry> JackDriver::outputDevices() {
    return entries(false);
}

void JackDriver::renamed(const char* from, const char* to) {
    if (!from || !to) return;
    std::lock_guard lock(formerNamesMutex_);
    std::vector<std::string> former = {from};
    if (auto it = formerNames_.find(from); it != formerNames_.end()) {
        former.insert(former.end(), it->second.begin(), it->second.end());
        formerNames_.erase(it);
    }
    formerNames_[to] = std::move(former);
}

jack_port_t* JackDriver::registerPort(bool input) {
    for (std::size_t k = 1; k <= kMaxPorts; ++k) {
        std::string name = input ? "in" : "out";
        if (k > 1) name += "-" + std::to_string(k);
        if (jack_port_t* p = jack_port_register(client_, name.c_str(), JACK_DEFAULT_MIDI_TYPE,
                                                input ? JackPortIsInput : JackPortIsOutput, 0))
            return p;
    }
    return nullptr;
}

OpenResult<InputPort> JackDriver::openInput(std::size_t index, InputSink& sink) {
    if (tInCycle) return MMSYSERR_ERROR;  // ports are made outside the process thread
    std::lock_guard lock(apiMutex_);
    if (serverGone()) {
        return MMSYSERR_NODRIVER;
    }
    const std::vector<Device> list = devices(true);
    if (index >= list.size()) {
        return MMSYSERR_BADDEVICEID;
    }
    std::size_t slot = 0;
    while (slot < kMaxPorts && process_->input(slot).load() != nullptr) ++slot;
    if (slot == kMaxPorts) {
        return MMSYSERR_ALLOCATED;
    }
    jack_port_t* mine = registerPort(true);
    if (!mine) return MMSYSERR_ERROR;
    if (jack_connect(client_, list[index].port.c_str(), jack_port_name(mine)) != 0) {
        jack_port_unregister(client_, mine);
        return MMSYSERR_BADDEVICEID;  // the port went away since it was listed
    }
    auto in = std::make_unique<Input>(*this, mine, sink, slot);
    process_->input(slot).store(in->slot(), std::memory_order_seq_cst);
    return in;
}

OpenResult<OutputPort> JackDriver::openOutput(std::size_t index) {
    if (tInCycle) return MMSYSERR_ERROR;
    std::lock_guard lock(apiMutex_);
    if (serverGone()) {
        return MMSYSERR_NODRIVER;
    }
    const std::vector<Device> list = devices(false);
    if (index >= list.size()) {
        return MMSYSERR_BADDEVICEID;
    }
    OutputState* state = nullptr;
    for (std::size_t i = 0; i < kMaxPorts && !state; ++i)
        if (!process_->output(i).inUse.load(std::memory_order_acquire))
            state = &process_->output(i);
    if (!state) {
        return MMSYSERR_ALLOCATED;
    }
    jack_port_t* mine = registerPort(false);
    if (!mine) return MMSYSERR_ERROR;
    if (jack_connect(client_, jack_port_name(mine), list[index].port.c_str()) != 0) {
        jack_port_unregister(client_, mine);
        return MMSYSERR_BADDEVICEID;
    }
    // The slot is idle: nothing else touches it until it is made active.
    while (state->shorts.front()) state->shorts.pop();
    for (LongSlot& l : state->longs) l.state.store(kFree, std::memory_order_relaxed);
    state->port = mine;
    state->buffer = nullptr;
    state->bufferCycle = 0;
    state->inUse.store(true, std::memory_order_release);
    state->active.store(true, std::memory_order_seq_cst);
    return std::make_unique<Output>(*this, *state);
}

}  // namespace mm
