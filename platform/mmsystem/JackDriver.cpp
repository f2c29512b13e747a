#include "JackDriver.h"

#include "ClientName.h"
#include "DriverFactory.h"
#include "GracePeriod.h"
#include "JackCycleOrder.h"
#include "JackDeviceLabel.h"
#include "JackEvent.h"
#include "JackShortQueue.h"
#include "ServerCalls.h"

#include <jack/jack.h>
#include <jack/metadata.h>
#include <jack/midiport.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <semaphore>

namespace mm {

namespace {

constexpr std::size_t kMaxPorts = 16;   // of each direction
constexpr std::size_t kLongSlots = 16;  // SysEx blocks queued per output
constexpr auto kCycleWait = std::chrono::seconds(2);
// How often a lost server is looked for, and how often the cycles are looked
// at while a port is open.
constexpr auto kRetry = std::chrono::milliseconds(1000);
// No cycle for this long while our client is active: the server does not
// answer.
constexpr auto kStalled = std::chrono::milliseconds(2000);
using Clock = std::chrono::steady_clock;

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
    std::uint64_t session = 0;      // of the client the port belongs to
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

// libjack ends a client's threads with pthread_cancel when the client closes,
// and a cancellation inside our code (a noexcept function) would end the
// program. So our callbacks run with cancellation held off; one asked for
// meanwhile takes effect when it is allowed again, at the callback's end,
// outside any noexcept frame. Not noexcept itself for that reason.
template <class Work>
void uncancelled(Work&& work) {
    int old = 0;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old);
    work();
    pthread_setcancelstate(old, nullptr);
}

}  // namespace

// --- the process thread's side ---

class JackDriver::Process {
  public:
    struct InputSlot {  // what the process thread reads of an open input
        jack_port_t* port;
        InputSink* sink;
        std::uint64_t session;  // of the client the port belongs to
    };

    // Not noexcept: a cancellation of the thread may unwind from its end.
    static int callback(std::uint32_t nframes, void* arg) {
        uncancelled([&]() noexcept {  // a cycle is never cut off half-way
            jackCycleBegins();
            static_cast<Process*>(arg)->cycle(nframes);
            jackCycleEnds();
        });
        return 0;
    }
    void serverShutDown() noexcept;
    bool gone() const noexcept { return gone_.load(std::memory_order_acquire); }
    // A new client serves the slots: only ports made by `session` are served.
    void revive(std::uint64_t session) noexcept {
        session_.store(session, std::memory_order_seq_cst);
        gone_.store(false, std::memory_order_seq_cst);
    }
    // Cycles run so far; the server thread watches it while a port is open.
    std::uint32_t cyclesRun() const noexcept { return cyclesRun_.load(std::memory_order_relaxed); }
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
    void handInputs(std::uint32_t nframes, std::uint64_t session) noexcept;
    void countDrop() noexcept { dropped_.fetch_add(1, std::memory_order_relaxed); }

    std::atomic<InputSlot*> inputs_[kMaxPorts] = {};
    OutputState outputs_[kMaxPorts];
    GracePeriod cycles_;         // a turn per process cycle
    std::uint32_t cycleNo_ = 0;  // process thread only
    std::atomic<std::uint32_t> cyclesRun_{0};
    std::atomic<std::uint64_t> session_{0};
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
    cyclesRun_.store(cycleNo_, std::memory_order_relaxed);
    const std::uint64_t session = session_.load(std::memory_order_relaxed);
    for (OutputState& out : outputs_)
        if (out.active.load(std::memory_order_seq_cst) && out.session == session)
            beginOutput(out, nframes);
    handInputs(nframes, session);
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
void JackDriver::Process::handInputs(std::uint32_t nframes, std::uint64_t session) noexcept {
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
        if (!in || in->session != session) continue;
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

// --- the server thread's side ---

// The clients and everything the server thread works on. The driver's ports
// reach the server only through `calls`; the clients are opened, used and
// closed on its thread alone.
struct JackDriver::Core {
    struct Device {
        std::string port;   // full JACK name
        std::string label;  // the name shown
        std::vector<std::string> aliases;
    };
    // A port of ours made on the server thread.
    struct Made {
        MMRESULT error = MMSYSERR_ERROR;
        jack_port_t* port = nullptr;
        std::uint64_t session = 0;
    };

    Core();

    // --- any thread ---
    // True when the port made in `session` can no longer reach the server.
    bool stale(std::uint64_t session) const noexcept {
        return process.gone() || !live.load() || session_.load() != session;
    }
    // Shutdown callback; may run on the process thread.
    void serverLost() noexcept {
        process.serverShutDown();
        lost.store(true);
        calls.wake();
    }
    void renamed(const char* from, const char* to);
    // A closed port's disconnect and unregister: waited for while the server
    // answers, so that the port has left the graph when a close returns;
    // else left to the server thread.
    void dropLater(jack_port_t* port, std::uint64_t session) {
        auto job = [this, port, session] {
            dropPort(port, session);
            return true;
        };
        if (calls.answering() && !stalled.load())
            (void)calls.call<bool>(job);
        else
            calls.post(job);
    }
    // True when our port made in `session` is no longer connected to its
    // device; asked of the server with the usual limit, and a server that
    // does not answer counts as gone.
    bool portGone(jack_port_t* port, std::uint64_t session) noexcept {
        if (stale(session)) return true;
        try {
            return !calls.call<bool>([this, port, session] { return connected(port, session); })
                        .value_or(false);
        } catch (...) {
            return true;
        }
    }
    std::string ownerName() const {
        std::lock_guard lock(nameMutex_);
        return ownerName_;
    }

    // --- the server thread ---
    std::optional<std::chrono::milliseconds> tend();
    bool openSession();
    void closeSession();
    std::vector<Device> devices(bool readable);
    // `wanted`: the identity and aliases to find; empty: the index is used.
    Made makePort(bool input, std::size_t index, const DeviceEntry& wanted);
    void dropPort(jack_port_t* port, std::uint64_t session);
    bool connected(jack_port_t* port, std::uint64_t session) {
        return !stale(session) && jack_port_connected(port) != 0;
    }

    Process process;
    // Opens and closes choose and free the slots under it; never taken by the
    // process thread.
    std::mutex slotsMutex;
    std::atomic<bool> live{false};         // a server serves the clients
    std::atomic<bool> lost{false};         // it shut down; the clients are not closed yet
    std::atomic<bool> stalled{false};      // our client is active and no cycle ran for long
    std::atomic<bool> quit{false};         // the driver is going: open nothing more
    std::atomic<bool> firstDone{false};    // the first open has returned
    std::atomic<bool> firstOpened{false};  // and it opened the clients
    std::binary_semaphore firstTried{0};

  private:
    jack_port_t* registerPort(bool input);
    void watchCycles(Clock::time_point now);
    void setStalled(bool value);

    // The server thread's own.
    jack_client_t* watch_ = nullptr;  // lists and notices; no process callback
    jack_client_t* owner_ = nullptr;  // owns our ports; active while one is registered
    std::size_t registered_ = 0;
    bool tried_ = false;
    Clock::time_point nextTry_{};
    Clock::time_point lastTend_{};
    std::uint32_t cyclesSeen_ = 0;
    Clock::time_point cyclesMoved_{};

    std::atomic<std::uint64_t> session_{0};  // counts the clients opened
    mutable std::mutex nameMutex_;
    std::string ownerName_;
    // The names renamed ports had before; taken by the notification thread
    // only for the copy, never across a call into JACK.
    std::mutex formerNamesMutex_;
    std::map<std::string, std::vector<std::string>> formerNames_;

  public:
    // Last: its thread uses everything above and ends first.
    ServerCalls calls;
};

JackDriver::Core::Core() : calls([this] { return tend(); }, [] { reportDeviceChange(); }) {}

std::optional<std::chrono::milliseconds> JackDriver::Core::tend() {
    if (quit.load()) return std::nullopt;
    const auto now = Clock::now();
    if (lost.exchange(false)) {
        closeSession();
        nextTry_ = now + kRetry;
        reportDeviceChange();
    }
    if (!owner_) {
        if (now >= nextTry_) {
            const bool opened = openSession();
            if (!tried_) {
                tried_ = true;
                firstOpened.store(opened);
                firstDone.store(true);
                firstTried.release();
            }
            if (opened)
                reportDeviceChange();
            else
                nextTry_ = Clock::now() + kRetry;
        }
        if (!owner_)
            return std::chrono::duration_cast<std::chrono::milliseconds>(nextTry_ - Clock::now()) +
                   std::chrono::milliseconds(1);
    }
    if (registered_ == 0) return std::nullopt;  // no cycle of ours runs: nothing to watch
    watchCycles(now);
    return std::chrono::duration_cast<std::chrono::milliseconds>(kRetry);
}

// While our client is active the server runs its cycles; when they stop for
// long, the server has stopped answering.
void JackDriver::Core::watchCycles(Clock::time_point now) {
    // After a long call or a late wake-up, cycles are judged from now on.
    if (now - lastTend_ > kRetry + kRetry / 2) cyclesMoved_ = now;
    lastTend_ = now;
    const std::uint32_t c = process.cyclesRun();
    if (c != cyclesSeen_) {
        cyclesSeen_ = c;
        cyclesMoved_ = now;
        setStalled(false);
    } else if (now - cyclesMoved_ >= kStalled) {
        setStalled(true);
    }
}

void JackDriver::Core::setStalled(bool value) {
    if (stalled.exchange(value) != value) reportDeviceChange();
}

bool JackDriver::Core::openSession() {
    jack_set_error_function(quiet);  // no server is no error worth printing
    jack_set_info_function(quiet);
    jack_status_t status{};
    const std::string name = mm::clientName();
    jack_client_t* owner = jack_client_open(name.c_str(), JackNoStartServer, &status);
    if (!owner) return false;
    jack_client_t* watch = jack_client_open((name + "-watch").c_str(), JackNoStartServer, &status);
    if (!watch) {
        jack_client_close(owner);
        return false;
    }
    auto lostCallback = [](jack_status_t, const char*, void* arg) {
        uncancelled([arg]() noexcept { static_cast<Core*>(arg)->serverLost(); });
    };
    jack_on_info_shutdown(owner, lostCallback, this);
    jack_on_info_shutdown(watch, lostCallback, this);
    // The server's notices of ports and clients coming, going and being
    // renamed arrive on libjack's notification thread, never the process one.
    jack_set_port_registration_callback(
        watch,
        [](jack_port_id_t, int, void*) { uncancelled([]() noexcept { reportDeviceChange(); }); },
        nullptr);
    jack_set_client_registration_callback(
        watch,
        [](const char*, int, void*) { uncancelled([]() noexcept { reportDeviceChange(); }); },
        nullptr);
    jack_set_port_rename_callback(
        watch,
        [](jack_port_id_t, const char* from, const char* to, void* arg) {
            uncancelled([&]() noexcept {
                static_cast<Core*>(arg)->renamed(from, to);
                reportDeviceChange();
            });
        },
        this);
    if (jack_set_process_callback(owner, &Process::callback, &process) != 0 ||
        jack_activate(watch) != 0) {
        jack_client_close(watch);
        jack_client_close(owner);
        return false;
    }
    watch_ = watch;
    owner_ = owner;
    registered_ = 0;
    {
        std::lock_guard lock(nameMutex_);
        const char* n = jack_get_client_name(owner);
        ownerName_ = n ? n : "";
    }
    const std::uint64_t session = session_.fetch_add(1) + 1;
    process.revive(session);
    live.store(true);
    return true;
}

void JackDriver::Core::closeSession() {
    live.store(false);
    process.serverShutDown();  // blocks still queued are given back
    // Stops the process thread; the ports of this session are never served
    // again, whatever their slots still say.
    if (watch_) jack_client_close(watch_);
    if (owner_) jack_client_close(owner_);
    watch_ = owner_ = nullptr;
    registered_ = 0;
    stalled.store(false);
}

std::vector<JackDriver::Core::Device> JackDriver::Core::devices(bool readable) {
    std::vector<Device> physical;
    std::vector<Device> others;
    if (!watch_ || process.gone()) return physical;
    const char** names = jack_get_ports(watch_, nullptr, JACK_DEFAULT_MIDI_TYPE,
                                        readable ? JackPortIsOutput : JackPortIsInput);
    if (!names) return physical;
    for (const char** n = names; *n; ++n) {
        jack_port_t* p = jack_port_by_name(watch_, *n);
        if (!p || jack_port_is_mine(owner_, p)) continue;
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

void JackDriver::Core::renamed(const char* from, const char* to) {
    if (!from || !to) return;
    std::lock_guard lock(formerNamesMutex_);
    std::vector<std::string> former = {from};
    if (auto it = formerNames_.find(from); it != formerNames_.end()) {
        former.insert(former.end(), it->second.begin(), it->second.end());
        formerNames_.erase(it);
    }
    formerNames_[to] = std::move(former);
}

jack_port_t* JackDriver::Core::registerPort(bool input) {
    for (std::size_t k = 1; k <= kMaxPorts; ++k) {
        std::string name = input ? "in" : "out";
        if (k > 1) name += "-" + std::to_string(k);
        if (jack_port_t* p = jack_port_register(owner_, name.c_str(), JACK_DEFAULT_MIDI_TYPE,
                                                input ? JackPortIsInput : JackPortIsOutput, 0))
            return p;
    }
    return nullptr;
}

// Registers a port of ours and connects it to the device `wanted` names as
// the list is now (or to device `index` when no identity is given). The
// client that owns our ports runs cycles only while it has one.
JackDriver::Core::Made JackDriver::Core::makePort(bool input, std::size_t index,
                                                  const DeviceEntry& wanted) {
    Made made;
    if (!owner_ || process.gone()) {
        made.error = MMSYSERR_NODRIVER;
        return made;
    }
    const std::vector<Device> list = devices(input);
    if (!wanted.identity.empty()) {
        auto found = [&](bool byAlias) {
            for (std::size_t i = 0; i < list.size(); ++i)
                if (byAlias ? sameDevice(DeviceEntry{list[i].label, list[i].port, list[i].aliases},
                                         wanted.identity, wanted.aliases)
                            : list[i].port == wanted.identity)
                    return i;
            return list.size();
        };
        index = found(false);
        if (index == list.size()) index = found(true);
    }
    if (index >= list.size()) {
        made.error = MMSYSERR_BADDEVICEID;
        return made;
    }
    if (registered_ == 0) {
        if (jack_activate(owner_) != 0) return made;
        cyclesSeen_ = process.cyclesRun();
        cyclesMoved_ = lastTend_ = Clock::now();
    }
    jack_port_t* mine = registerPort(input);
    if (!mine) {
        if (registered_ == 0) jack_deactivate(owner_);
        return made;
    }
    ++registered_;
    const std::uint64_t session = session_.load();
    const int connected =
        input ? jack_connect(owner_, list[index].port.c_str(), jack_port_name(mine))
              : jack_connect(owner_, jack_port_name(mine), list[index].port.c_str());
    if (connected != 0) {
        dropPort(mine, session);
        made.error = MMSYSERR_BADDEVICEID;  // the port went away since it was listed
        return made;
    }
    made = {MMSYSERR_NOERROR, mine, session};
    return made;
}

void JackDriver::Core::dropPort(jack_port_t* port, std::uint64_t session) {
    if (stale(session) || !owner_) return;  // went with its client
    jack_port_disconnect(owner_, port);
    jack_port_unregister(owner_, port);
    if (--registered_ == 0) {
        jack_deactivate(owner_);
        setStalled(false);
    }
}

// --- ports ---

class JackDriver::Input final : public InputPort {
  public:
    Input(Core& core, const Core::Made& made, InputSink& sink, std::size_t slot)
        : core_(core), slot_{made.port, &sink, made.session}, index_(slot) {}
    ~Input() override { close(); }

    // Clears the slot and waits for the cycle that may still read it; then
    // nothing reaches the sink. What the server must undo waits at most the
    // call limit, so a close always closes.
    MMRESULT close() override {
        if (!open_) return MMSYSERR_NOERROR;
        if (tInCycle) return MMSYSERR_ERROR;  // the cycle in progress still uses this port
        std::lock_guard lock(core_.slotsMutex);
        Process::InputSlot* mine = &slot_;
        core_.process.input(index_).compare_exchange_strong(mine, nullptr,
                                                            std::memory_order_seq_cst);
        if (!core_.process.waitCycleOut()) return MMSYSERR_ERROR;
        core_.dropLater(slot_.port, slot_.session);
        open_ = false;
        return MMSYSERR_NOERROR;
    }

    Process::InputSlot* slot() noexcept { return &slot_; }

    // The connection to the device is gone: the device left, or the server.
    bool deviceGone() const noexcept override { return core_.portGone(slot_.port, slot_.session); }

  private:
    Core& core_;
    Process::InputSlot slot_;
    const std::size_t index_;
    bool open_ = true;
};

class JackDriver::Output final : public OutputPort {
  public:
    Output(Core& core, OutputState& state) : core_(core), state_(state) {}
    ~Output() override { close(); }

    void sendShort(const std::uint8_t* data, std::size_t size) noexcept override {
        core_.process.sendShort(state_, data, size);
    }

    bool deviceGone() const noexcept override {
        return core_.portGone(state_.port, state_.session);
    }

    MMRESULT sendLong(const std::uint8_t* data, std::size_t size, MIDIHDR* header,
                      LongCompletion& done) override {
        if (core_.stale(state_.session)) return MMSYSERR_NODRIVER;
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
            if (core_.stale(state_.session)) {
                int expected = kQueued;
                if (l.state.compare_exchange_strong(expected, kFree, std::memory_order_acq_rel))
                    return MMSYSERR_NODRIVER;
            }
            return MMSYSERR_NOERROR;
        }
        return MMSYSERR_NOMEM;  // every slot holds a block not yet sent
    }

    void cancelLong() override {
        const auto deadline = Clock::now() + kCycleWait;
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
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
                if (left.count() <= 0 || !core_.process.waitCycleOut(left)) break;
            }
        }
    }

    MMRESULT close() override {
        if (!open_) return MMSYSERR_NOERROR;
        if (tInCycle) return MMSYSERR_ERROR;
        std::lock_guard lock(core_.slotsMutex);
        state_.active.store(false, std::memory_order_seq_cst);
        if (!core_.process.waitCycleOut()) return MMSYSERR_ERROR;
        core_.dropLater(state_.port, state_.session);
        state_.port = nullptr;
        state_.inUse.store(false, std::memory_order_release);
        open_ = false;
        return MMSYSERR_NOERROR;
    }

  private:
    Core& core_;
    OutputState& state_;
    bool open_ = true;
};

// --- the driver ---

std::shared_ptr<JackDriver> JackDriver::connect() {
    static std::mutex mutex;
    static std::weak_ptr<JackDriver> current;
    std::lock_guard lock(mutex);
    if (auto d = current.lock()) return d;
    auto d = std::make_shared<JackDriver>(Key{});
    // A server that has not answered within the call limit counts as none.
    if (!d->core_->firstTried.try_acquire_for(ServerCalls::kLimit) || !d->core_->firstOpened.load())
        return nullptr;
    current = d;
    return d;
}

std::shared_ptr<Driver> makeJackDriver() {
    return JackDriver::connect();
}

JackDriver::JackDriver(Key) : core_(std::make_shared<Core>()) {}

JackDriver::~JackDriver() {
    core_->quit.store(true);
    core_->calls.post([c = core_.get()] { c->closeSession(); });
    // A server that does not answer keeps the server thread: it ends by
    // itself if the server ever answers, and keeps the core until then.
    // One that never answered the first open, or is stuck now, is not waited
    // for again.
    const bool answering = core_->firstDone.load() && core_->calls.answering();
    core_->calls.stop(answering ? ServerCalls::kLimit : std::chrono::milliseconds(0), core_);
}

ServiceState JackDriver::serviceState() const noexcept {
    if (serverGone()) return ServiceState::gone;
    if (!core_->calls.answering() || core_->stalled.load()) return ServiceState::notAnswering;
    return ServiceState::ready;
}

bool JackDriver::serverGone() const noexcept {
    return !core_->live.load() || core_->process.gone();
}

std::uint64_t JackDriver::droppedEvents() const noexcept {
    return core_->process.dropped();
}

std::string JackDriver::clientName() const {
    return core_->ownerName();
}

std::vector<DeviceEntry> JackDriver::inputDevices() {
    std::vector<DeviceEntry> v;
    const auto list = core_->calls.call<std::vector<Core::Device>>(
        [c = core_.get()] { return c->devices(true); });
    if (list)
        for (const Core::Device& d : *list) v.push_back(DeviceEntry{d.label, d.port, d.aliases});
    return v;
}

std::vector<DeviceEntry> JackDriver::outputDevices() {
    std::vector<DeviceEntry> v;
    const auto list = core_->calls.call<std::vector<Core::Device>>(
        [c = core_.get()] { return c->devices(false); });
    if (list)
        for (const Core::Device& d : *list) v.push_back(DeviceEntry{d.label, d.port, d.aliases});
    return v;
}

std::vector<std::string> JackDriver::inputNames() {
    std::vector<std::string> v;
    for (DeviceEntry& d : inputDevices()) v.push_back(std::move(d.name));
    return v;
}

std::vector<std::string> JackDriver::outputNames() {
    std::vector<std::string> v;
    for (DeviceEntry& d : outputDevices()) v.push_back(std::move(d.name));
    return v;
}

OpenResult<InputPort> JackDriver::openInput(std::size_t index, InputSink& sink) {
    return open(nullptr, index, sink);
}

OpenResult<InputPort> JackDriver::openListedInput(const DeviceEntry& listed, std::size_t index,
                                                  InputSink& sink) {
    return open(&listed, index, sink);
}

OpenResult<OutputPort> JackDriver::openOutput(std::size_t index) {
    return open(nullptr, index);
}

OpenResult<OutputPort> JackDriver::openListedOutput(const DeviceEntry& listed, std::size_t index) {
    return open(&listed, index);
}

OpenResult<InputPort> JackDriver::open(const DeviceEntry* listed, std::size_t index,
                                       InputSink& sink) {
    if (tInCycle) return MMSYSERR_ERROR;  // ports are made outside the process thread
    std::lock_guard lock(core_->slotsMutex);
    std::size_t slot = 0;
    while (slot < kMaxPorts && core_->process.input(slot).load() != nullptr) ++slot;
    if (slot == kMaxPorts) return MMSYSERR_ALLOCATED;
    Core* c = core_.get();
    const auto made = c->calls.call<Core::Made>(
        [c, index, wanted = listed ? *listed : DeviceEntry{}] {
            return c->makePort(true, index, wanted);
        },
        [c](Core::Made& m) {  // made after the caller gave up
            if (m.port) c->dropPort(m.port, m.session);
        });
    if (!made) return MMSYSERR_NODRIVER;  // the server does not answer
    if (made->error != MMSYSERR_NOERROR) return made->error;
    auto in = std::make_unique<Input>(*c, *made, sink, slot);
    c->process.input(slot).store(in->slot(), std::memory_order_seq_cst);
    return in;
}

OpenResult<OutputPort> JackDriver::open(const DeviceEntry* listed, std::size_t index) {
    if (tInCycle) return MMSYSERR_ERROR;
    std::lock_guard lock(core_->slotsMutex);
    OutputState* state = nullptr;
    for (std::size_t i = 0; i < kMaxPorts && !state; ++i)
        if (!core_->process.output(i).inUse.load(std::memory_order_acquire))
            state = &core_->process.output(i);
    if (!state) return MMSYSERR_ALLOCATED;
    Core* c = core_.get();
    const auto made = c->calls.call<Core::Made>(
        [c, index, wanted = listed ? *listed : DeviceEntry{}] {
            return c->makePort(false, index, wanted);
        },
        [c](Core::Made& m) {
            if (m.port) c->dropPort(m.port, m.session);
        });
    if (!made) return MMSYSERR_NODRIVER;
    if (made->error != MMSYSERR_NOERROR) return made->error;
    // The slot is idle: nothing else touches it until it is made active.
    while (state->shorts.front()) state->shorts.pop();
    for (LongSlot& l : state->longs) l.state.store(kFree, std::memory_order_relaxed);
    state->port = made->port;
    state->session = made->session;
    state->buffer = nullptr;
    state->bufferCycle = 0;
    state->inUse.store(true, std::memory_order_release);
    state->active.store(true, std::memory_order_seq_cst);
    return std::make_unique<Output>(*c, *state);
}

}  // namespace mm
