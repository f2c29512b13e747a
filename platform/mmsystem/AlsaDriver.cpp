#include "AlsaDriver.h"

#include "AlsaEvents.h"
#include "ChangeNotifier.h"
#include "DeviceName.h"
#include "DriverFactory.h"
#include "GracePeriod.h"
#include "RealTimeThread.h"

#include <alsa/asoundlib.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <map>
#include <string>
#include <thread>

namespace mm {

namespace {

// The largest pool the kernel grants a client; an input buffer of that many
// cells holds any event the kernel can deliver to us in one piece.
constexpr int kPoolCells = 2000;
// SysEx leaves in events of at most this many bytes, so a long block never
// needs more of the output pool than the kernel can give.
constexpr std::size_t kSysexChunk = 256;
// Port numbers of a client are 0..255.
constexpr int kMaxPorts = 256;
// How long a long send waits for room in the output pool before giving up.
constexpr auto kLongSendPatience = std::chrono::seconds(2);

void quietError(const char*, int, const char*, int, const char*, ...) {}

struct ClientInfo {
    ClientInfo() { snd_seq_client_info_malloc(&p); }
    ~ClientInfo() { snd_seq_client_info_free(p); }
    snd_seq_client_info_t* p = nullptr;
};
struct PortInfo {
    PortInfo() { snd_seq_port_info_malloc(&p); }
    ~PortInfo() { snd_seq_port_info_free(p); }
    snd_seq_port_info_t* p = nullptr;
};

// The announcements that change what the device lists hold. Subscriptions
// come and go too, but list nothing new.
bool changesLists(const snd_seq_event_t& ev, int ownClient) noexcept {
    switch (ev.type) {
        case SND_SEQ_EVENT_CLIENT_START:
        case SND_SEQ_EVENT_CLIENT_EXIT:
        case SND_SEQ_EVENT_CLIENT_CHANGE:
        case SND_SEQ_EVENT_PORT_START:
        case SND_SEQ_EVENT_PORT_EXIT:
        case SND_SEQ_EVENT_PORT_CHANGE:
            // Our own ports are never listed: opening and closing them
            // changes no list.
            return ev.data.addr.client != ownClient;
        default:
            return false;
    }
}

void prepareEvent(snd_seq_event_t& ev, int sourcePort) noexcept {
    snd_seq_ev_clear(&ev);
    ev.source.port = static_cast<unsigned char>(sourcePort);
    ev.dest.client = SND_SEQ_ADDRESS_SUBSCRIBERS;
    ev.dest.port = SND_SEQ_ADDRESS_UNKNOWN;
    ev.queue = SND_SEQ_QUEUE_DIRECT;
}

}  // namespace

// ---------------------------------------------------------- input thread ---

class AlsaDriver::InputThread {
  public:
    // Starts the thread. Announcements reaching `watchPort` wake `notifier`.
    InputThread(snd_seq_t* seq, int client, int watchPort, ChangeNotifier& notifier, bool realTime);
    // Every port holds the driver alive, so none is open by now.
    ~InputThread();

    // Both under the driver's controlMutex_. From the return of detach() on,
    // the thread is not inside the input's sink.
    void attach(int port, Input* input);
    void detach(int port);
    // How the thread is scheduled.
    std::string policy();

  private:
    void run();
    void dispatch(snd_seq_event_t* ev) noexcept;
    void dropInput() noexcept;

    snd_seq_t* const seq_;
    const int client_;
    const int watchPort_;
    ChangeNotifier& notifier_;
    std::atomic<Input*> inputs_[kMaxPorts] = {};
    GracePeriod turns_;  // a turn per batch of events handed on
    std::atomic<bool> quit_{false};
    std::thread thread_;
};

// ----------------------------------------------------------------- input ---

class AlsaDriver::Input final : public InputPort {
  public:
    Input(AlsaDriver& driver, int port, InputSink& sink, snd_midi_event_t* decoder,
          int sourceClient, int sourcePort)
        : driver_(driver),
          port_(port),
          sink_(sink),
          decoder_(decoder),
          sourceClient_(sourceClient),
          sourcePort_(sourcePort) {}
    ~Input() override {
        if (!closed_) close();  // a refused subscription closed it under the lock
        snd_midi_event_free(decoder_);
    }

    // Subscribes to the source; the sequencer's error (and closed) when it
    // refuses, else 0.
    int subscribe() {
        driver_.inputThread_->attach(port_, this);
        const int r = snd_seq_connect_from(driver_.seq_, port_, sourceClient_, sourcePort_);
        if (r >= 0) return 0;
        closeLocked();
        return r;
    }

    // The kernel ends the subscription when the source port or its client
    // exits; asked on the owner's thread, never on the input thread.
    bool deviceGone() const noexcept override {
        if (!gone_.load(std::memory_order_relaxed) &&
            !driver_.subscribed(sourceClient_, sourcePort_, driver_.clientId_, port_))
            gone_.store(true, std::memory_order_relaxed);
        return gone_.load(std::memory_order_relaxed);
    }

    MMRESULT close() override {
        std::lock_guard lock(driver_.controlMutex_);
        closeLocked();
        return MMSYSERR_NOERROR;
    }

    // --- the input thread ---
    InputSink& sink() const noexcept { return sink_; }
    snd_midi_event_t* decoder() const noexcept { return decoder_; }

  private:
    void closeLocked() {
        if (closed_) return;
        closed_ = true;
        // Fails when the source has gone; there is nothing left to undo then.
        snd_seq_disconnect_from(driver_.seq_, port_, sourceClient_, sourcePort_);
        driver_.inputThread_->detach(port_);
        snd_seq_delete_simple_port(driver_.seq_, port_);
    }

    AlsaDriver& driver_;
    const int port_;
    InputSink& sink_;
    snd_midi_event_t* const decoder_;  // the input thread's alone
    const int sourceClient_;
    const int sourcePort_;
    bool closed_ = false;                    // under controlMutex_
    mutable std::atomic<bool> gone_{false};  // once gone, gone for good
};

// ---------------------------------------------------------------- output ---

class AlsaDriver::Output final : public OutputPort {
  public:
    Output(AlsaDriver& driver, int port, int destClient, int destPort)
        : driver_(driver), port_(port), destClient_(destClient), destPort_(destPort) {}
    ~Output() override {
        if (!closed_) close();
    }

    void sendShort(const std::uint8_t* data, std::size_t size) noexcept override {
        snd_seq_event_t ev;
        prepareEvent(ev, port_);
        if (!shortToEvent(data, size, ev)) return;
        // A fixed-size event goes straight to the kernel; with the pool full
        // (-EAGAIN) the message is lost rather than the caller kept waiting.
        snd_seq_event_output_direct(driver_.seq_, &ev);
    }

    MMRESULT sendLong(const std::uint8_t* data, std::size_t size, MIDIHDR* header,
                      LongCompletion& done) override {
        std::lock_guard lock(driver_.longMutex_);
        for (std::size_t at = 0; at < size; at += kSysexChunk) {
            const std::size_t n = std::min(kSysexChunk, size - at);
            snd_seq_event_t ev;
            prepareEvent(ev, port_);
            snd_seq_ev_set_sysex(&ev, static_cast<unsigned int>(n),
                                 const_cast<std::uint8_t*>(data + at));
            if (!sendWaiting(ev)) return MMSYSERR_ERROR;
        }
        done.longDone(header);
        return MMSYSERR_NOERROR;
    }

    // Blocks go out within sendLong, so none is ever left queued.
    void cancelLong() override {}

    // As for an input: the subscription ends when the destination goes.
    bool deviceGone() const noexcept override {
        if (!gone_.load(std::memory_order_relaxed) &&
            !driver_.subscribed(driver_.clientId_, port_, destClient_, destPort_))
            gone_.store(true, std::memory_order_relaxed);
        return gone_.load(std::memory_order_relaxed);
    }

    MMRESULT close() override {
        std::lock_guard lock(driver_.controlMutex_);
        if (closed_) return MMSYSERR_NOERROR;
        closed_ = true;
        snd_seq_disconnect_to(driver_.seq_, port_, destClient_, destPort_);
        snd_seq_delete_simple_port(driver_.seq_, port_);
        return MMSYSERR_NOERROR;
    }

  private:
    // Sends one event, waiting for room in the output pool when it is full.
    bool sendWaiting(snd_seq_event_t& ev) {
        const auto giveUp = std::chrono::steady_clock::now() + kLongSendPatience;
        for (;;) {
            const int r = snd_seq_event_output_direct(driver_.seq_, &ev);
            if (r >= 0) return true;
            if (r != -EAGAIN || std::chrono::steady_clock::now() >= giveUp) return false;
            pollfd fds[4];
            const int n = snd_seq_poll_descriptors(driver_.seq_, fds, 4, POLLOUT);
            poll(fds, static_cast<nfds_t>(n), 50);  // woken when the pool has room
        }
    }

    AlsaDriver& driver_;
    const int port_;
    const int destClient_;
    const int destPort_;
    bool closed_ = false;  // under controlMutex_
    mutable std::atomic<bool> gone_{false};
};

// ---------------------------------------------------------------- driver ---

std::shared_ptr<AlsaDriver> AlsaDriver::connect(Scheduling scheduling) {
    snd_seq_t* seq = nullptr;
    // A machine without the sequencer is normal: say nothing on stderr.
    snd_lib_error_set_handler(&quietError);
    const int err = snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK);
    snd_lib_error_set_handler(nullptr);
    if (err < 0) return nullptr;
    // Reads wait in the kernel until events come. Sends are unaffected:
    // direct events never wait for room, so output stays non-blocking.
    if (snd_seq_set_client_name(seq, "Kestivar") < 0 || snd_seq_client_id(seq) < 0 ||
        snd_seq_nonblock(seq, 0) < 0) {
        snd_seq_close(seq);
        return nullptr;
    }
    // Room for long SysEx events both ways; the kernel keeps its own limits
    // if it refuses.
    snd_seq_set_client_pool_output(seq, kPoolCells);
    snd_seq_set_client_pool_input(seq, kPoolCells);
    snd_seq_set_input_buffer_size(seq, (kPoolCells + 1) * sizeof(snd_seq_event_t));
    // The watch port: others may not subscribe to it, and it is never listed.
    // It also receives the event that ends the input thread's read.
    const int watch = snd_seq_create_simple_port(
        seq, "Device watch", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT,
        SND_SEQ_PORT_TYPE_APPLICATION);
    if (watch < 0 || watch >= kMaxPorts) {
        snd_seq_close(seq);
        return nullptr;
    }
    // Refused, the lists are still right whenever they are taken; they just
    // do not follow the devices by themselves.
    snd_seq_connect_from(seq, watch, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE);
    return std::make_shared<AlsaDriver>(Key{}, seq, watch, scheduling);
}

std::shared_ptr<Driver> makeAlsaDriver() {
    return AlsaDriver::connect();
}

AlsaDriver::AlsaDriver(Key, snd_seq_t* seq, int watchPort, Scheduling scheduling)
    : seq_(seq),
      clientId_(snd_seq_client_id(seq)),
      watchPort_(watchPort),
      notifier_(std::make_unique<ChangeNotifier>()),
      inputThread_(std::make_unique<InputThread>(seq, clientId_, watchPort, *notifier_,
                                                 scheduling == Scheduling::RealTimeWhenAllowed)) {}

std::string AlsaDriver::inputThreadPolicy() {
    std::lock_guard lock(controlMutex_);
    return inputThread_->policy();
}

AlsaDriver::~AlsaDriver() {
    inputThread_.reset();  // the thread reads from the handle and wakes the notifier
    notifier_.reset();
    snd_seq_close(seq_);
}

bool AlsaDriver::subscribed(int senderClient, int senderPort, int destClient,
                            int destPort) const noexcept {
    snd_seq_port_subscribe_t* sub = nullptr;
    snd_seq_port_subscribe_alloca(&sub);
    snd_seq_addr_t sender{static_cast<unsigned char>(senderClient),
                          static_cast<unsigned char>(senderPort)};
    snd_seq_addr_t dest{static_cast<unsigned char>(destClient),
                        static_cast<unsigned char>(destPort)};
    snd_seq_port_subscribe_set_sender(sub, &sender);
    snd_seq_port_subscribe_set_dest(sub, &dest);
    return snd_seq_get_port_subscription(seq_, sub) >= 0;
}

std::vector<AlsaDriver::Address> AlsaDriver::ports(unsigned caps) {
    std::vector<Address> list;
    ClientInfo client;
    PortInfo port;
    if (!client.p || !port.p) return list;
    snd_seq_client_info_set_client(client.p, -1);
    while (snd_seq_query_next_client(seq_, client.p) >= 0) {
        const int c = snd_seq_client_info_get_client(client.p);
        if (c == clientId_) continue;  // never our own ports
        snd_seq_port_info_set_client(port.p, c);
        snd_seq_port_info_set_port(port.p, -1);
        while (snd_seq_query_next_port(seq_, port.p) >= 0) {
            const int p = snd_seq_port_info_get_port(port.p);
            if (c == SND_SEQ_CLIENT_SYSTEM &&
                (p == SND_SEQ_PORT_SYSTEM_TIMER || p == SND_SEQ_PORT_SYSTEM_ANNOUNCE))
                continue;
            const unsigned cap = snd_seq_port_info_get_capability(port.p);
            if ((cap & caps) != caps || (cap & SND_SEQ_PORT_CAP_NO_EXPORT)) continue;
            // A blank port name shows as its client's name and port number.
            const std::string clientName = snd_seq_client_info_get_name(client.p);
            const std::string plain = clientName + ":" + std::to_string(p);
            list.push_back(
                {c, p, safeDeviceName(snd_seq_port_info_get_name(port.p), plain), clientName});
        }
    }
    std::sort(list.begin(), list.end(), [](const Address& a, const Address& b) {
        return a.client != b.client ? a.client < b.client : a.port < b.port;
    });
    return list;
}

std::vector<DeviceEntry> AlsaDriver::entries(unsigned caps) {
    std::lock_guard lock(controlMutex_);
    std::vector<DeviceEntry> v;
    std::map<std::string, int> seen;  // ports so far of each client and port name
    for (Address& a : ports(caps)) {
        std::string identity = a.clientName + ":" + a.name;
        if (const int earlier = seen[identity]++; earlier > 0)
            identity += "#" + std::to_string(earlier + 1);
        v.push_back(DeviceEntry{std::move(a.name), std::move(identity), {}});
    }
    return v;
}

std::vector<DeviceEntry> AlsaDriver::inputDevices() {
    return entries(SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ);
}

std::vector<DeviceEntry> AlsaDriver::outputDevices() {
    return entries(SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE);
}

std::vector<std::string> AlsaDriver::inputNames() {
    std::lock_guard lock(controlMutex_);
    std::vector<std::string> names;
    for (Address& a : ports(SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ))
        names.push_back(std::move(a.name));
    return names;
}

std::vector<std::string> AlsaDriver::outputNames() {
    std::lock_guard lock(controlMutex_);
    std::vector<std::string> names;
    for (Address& a : ports(SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE))
        names.push_back(std::move(a.name));
    return names;
}

int AlsaDriver::makePort(const char* portName, unsigned caps) {
    // The numbers go round: a closed port's number is taken again only after
    // every other one, so an event still queued for it (read after the close)
    // finds an empty slot, never a newer port's sink.
    PortInfo info, taken;
    if (!info.p || !taken.p) return -1;
    snd_seq_port_info_set_name(info.p, portName);
    snd_seq_port_info_set_capability(info.p, caps);
    snd_seq_port_info_set_type(info.p,
                               SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    snd_seq_port_info_set_midi_channels(info.p, 16);
    snd_seq_port_info_set_port_specified(info.p, 1);
    for (int tries = 1; tries < kMaxPorts; ++tries) {
        lastPort_ = lastPort_ % (kMaxPorts - 1) + 1;  // 1 to 255
        if (lastPort_ == watchPort_ || snd_seq_get_port_info(seq_, lastPort_, taken.p) >= 0)
            continue;
        snd_seq_port_info_set_port(info.p, lastPort_);
        if (snd_seq_create_port(seq_, info.p) >= 0) return lastPort_;
    }
    return -1;
}

OpenResult<InputPort> AlsaDriver::openInput(std::size_t index, InputSink& sink) {
    std::lock_guard lock(controlMutex_);
    const auto list = ports(SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ);
    if (index >= list.size()) {
        return {MMSYSERR_BADDEVICEID, "the sequencer lists no such port now"};
    }
    const Address& source = list[index];
    snd_midi_event_t* decoder = nullptr;
    if (snd_midi_event_new(16, &decoder) < 0) {
        return MMSYSERR_NOMEM;
    }
    snd_midi_event_no_status(decoder, 1);  // every message with its status byte
    const int port = makePort("Input", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE);
    if (port < 0) {
        snd_midi_event_free(decoder);
        return {MMSYSERR_NOMEM, "snd_seq_create_port made no port of ours"};
    }
    auto input = std::make_unique<Input>(*this, port, sink, decoder, source.client, source.port);
    if (const int r = input->subscribe(); r < 0) {
        return {MMSYSERR_ALLOCATED, std::string("snd_seq_connect_from: ") + snd_strerror(r)};
    }
    return input;
}

OpenResult<OutputPort> AlsaDriver::openOutput(std::size_t index) {
    std::lock_guard lock(controlMutex_);
    const auto list = ports(SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE);
    if (index >= list.size()) {
        return {MMSYSERR_BADDEVICEID, "the sequencer lists no such port now"};
    }
    const Address& dest = list[index];
    const int port = makePort("Output", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ);
    if (port < 0) {
        return {MMSYSERR_NOMEM, "snd_seq_create_port made no port of ours"};
    }
    if (const int r = snd_seq_connect_to(seq_, port, dest.client, dest.port); r < 0) {
        snd_seq_delete_simple_port(seq_, port);
        return {MMSYSERR_ALLOCATED, std::string("snd_seq_connect_to: ") + snd_strerror(r)};
    }
    return std::make_unique<Output>(*this, port, dest.client, dest.port);
}

// ------------------------------------------------------------ input thread ---

AlsaDriver::InputThread::InputThread(snd_seq_t* seq, int client, int watchPort,
                                     ChangeNotifier& notifier, bool realTime)
    : seq_(seq), client_(client), watchPort_(watchPort), notifier_(notifier) {
    thread_ = std::thread([this] { run(); });
    // Refused without a word: the thread then runs at normal priority.
    if (realTime) requestRealTime(thread_.native_handle(), kInputThreadPriority);
}

AlsaDriver::InputThread::~InputThread() {
    quit_.store(true, std::memory_order_seq_cst);
    // The thread waits in a read: an event to the watch port ends it. Should
    // our queue be full, the read does not wait anyway.
    snd_seq_event_t ev;
    prepareEvent(ev, watchPort_);
    snd_seq_ev_set_dest(&ev, static_cast<unsigned char>(client_),
                        static_cast<unsigned char>(watchPort_));
    ev.type = SND_SEQ_EVENT_USR0;
    snd_seq_event_output_direct(seq_, &ev);
    thread_.join();
}

void AlsaDriver::InputThread::attach(int port, Input* input) {
    inputs_[port].store(input, std::memory_order_seq_cst);
}

void AlsaDriver::InputThread::detach(int port) {
    inputs_[port].store(nullptr, std::memory_order_seq_cst);
    // A turn that begins from now on finds the slot empty: only the one in
    // progress can still be inside this input's sink.
    turns_.waitTurnOut();
}

std::string AlsaDriver::InputThread::policy() {
    return describeScheduling(thread_.native_handle());
}

void AlsaDriver::InputThread::run() {
    int refused = 0;  // reads in a row that gave -EINVAL
    while (!quit_.load(std::memory_order_acquire)) {
        // Waits in the kernel when our buffer is empty; one read takes
        // everything that has come.
        snd_seq_event_t* ev = nullptr;
        int r = snd_seq_event_input(seq_, &ev);
        if (quit_.load(std::memory_order_acquire)) break;
        turns_.beginTurn();
        for (;;) {
            if (r >= 0) {
                refused = 0;
                if (ev) dispatch(ev);
            } else if (r == -EINVAL) {
                // Once: alsa-lib discarded a broken read. Again: an event too
                // large for our buffer blocks the queue; drop it rather than
                // spin.
                if (++refused > 1) {
                    dropInput();
                    refused = 0;
                }
                break;
            } else if (r != -EINTR && r != -EAGAIN) {
                dropInput();  // the kernel's queue overflowed: events were lost
                break;
            }
            // Only what our buffer holds already: an empty one would wait.
            if (snd_seq_event_input_pending(seq_, 0) <= 0) break;
            ev = nullptr;
            r = snd_seq_event_input(seq_, &ev);
        }
        turns_.endTurn();
    }
}

void AlsaDriver::InputThread::dropInput() noexcept {
    snd_seq_drop_input(seq_);
    // Whatever was lost may have been part of a SysEx block, or an
    // announcement.
    for (std::atomic<Input*>& slot : inputs_)
        if (Input* in = slot.load(std::memory_order_seq_cst)) in->sink().sysexError();
    notifier_.wake();
}

void AlsaDriver::InputThread::dispatch(snd_seq_event_t* ev) noexcept {
    Input* in = inputs_[ev->dest.port].load(std::memory_order_seq_cst);
    if (!in) {
        // Only the system client announces; anyone may write to the port.
        if (ev->dest.port == watchPort_ && ev->source.client == SND_SEQ_CLIENT_SYSTEM &&
            changesLists(*ev, client_))
            notifier_.wake();
        return;
    }
    if (ev->type == SND_SEQ_EVENT_SYSEX) {
        // The bytes lie in our input buffer already; pass them as they are.
        if (snd_seq_ev_is_variable(ev) && ev->data.ext.ptr && ev->data.ext.len > 0)
            in->sink().midiBytes(static_cast<const std::uint8_t*>(ev->data.ext.ptr),
                                 ev->data.ext.len);
        return;
    }
    // Channel messages go on whole, without bytes to parse again; the rest
    // (14-bit and parameter controls, system messages) need the decoder's
    // state.
    if (const DWORD message = eventToMessage(*ev)) {
        in->sink().wholeMessage(message);
        return;
    }
    std::uint8_t bytes[16];
    const long n = snd_midi_event_decode(in->decoder(), bytes, sizeof bytes, ev);
    if (n > 0) in->sink().midiBytes(bytes, static_cast<std::size_t>(n));
    // Other kinds (announcements, sequencer-only events) carry no MIDI bytes.
}

}  // namespace mm
