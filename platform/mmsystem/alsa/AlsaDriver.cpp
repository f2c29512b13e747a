#include "AlsaDriver.h"

#include "AlsaEvents.h"
#include "AlsaInput.h"
#include "ChangeNotifier.h"
#include "RealTimeThread.h"
#include "platform/mmsystem/DeviceName.h"
#include "platform/mmsystem/DriverFactory.h"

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

using alsa::kMaxPorts;

namespace {

// The largest pool the kernel grants a client; an input buffer of that many
// cells holds any event the kernel can deliver to us in one piece.
constexpr int kPoolCells = 2000;
// SysEx leaves in events of at most this many bytes, so a long block never
// needs more of the output pool than the kernel can give.
constexpr std::size_t kSysexChunk = 256;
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

}  // namespace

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

std::vector<DeviceEntry> AlsaDriver::entriesOf(std::vector<Address>& list) {
    std::vector<DeviceEntry> v;
    std::map<std::string, int> seen;  // ports so far of each client and port name
    for (Address& a : list) {
        std::string identity = a.clientName + ":" + a.name;
        if (const int earlier = seen[identity]++; earlier > 0)
            identity += "#" + std::to_string(earlier + 1);
        v.push_back(DeviceEntry{a.name, std::move(identity), {}});
    }
    return v;
}

std::vector<DeviceEntry> AlsaDriver::entries(unsigned caps) {
    std::lock_guard lock(controlMutex_);
    std::vector<Address> list = ports(caps);
    return entriesOf(list);
}

std::optional<AlsaDriver::Address> AlsaDriver::find(unsigned caps, const DeviceEntry& listed) {
    std::vector<Address> list = ports(caps);
    const auto at = findListed(entriesOf(list), listed);
    if (!at) return std::nullopt;
    return std::move(list[*at]);
}

std::vector<DeviceEntry> AlsaDriver::inputDevices() {
    return entries(SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ);
}

std::vector<DeviceEntry> AlsaDriver::outputDevices() {
    return entries(SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE);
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

OpenResult<InputPort> AlsaDriver::openInput(const DeviceEntry& listed, InputSink& sink) {
    std::lock_guard lock(controlMutex_);
    const auto source = find(SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ, listed);
    if (!source) return {MMSYSERR_BADDEVICEID, "the sequencer lists no such port now"};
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
    auto input = std::make_unique<Input>(*this, port, sink, decoder, source->client, source->port);
    if (const int r = input->subscribe(); r < 0) {
        return {MMSYSERR_ALLOCATED, std::string("snd_seq_connect_from: ") + snd_strerror(r)};
    }
    return input;
}

OpenResult<OutputPort> AlsaDriver::openOutput(const DeviceEntry& listed) {
    std::lock_guard lock(controlMutex_);
    const auto dest = find(SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE, listed);
    if (!dest) return {MMSYSERR_BADDEVICEID, "the sequencer lists no such port now"};
    const int port = makePort("Output", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ);
    if (port < 0) {
        return {MMSYSERR_NOMEM, "snd_seq_create_port made no port of ours"};
    }
    if (const int r = snd_seq_connect_to(seq_, port, dest->client, dest->port); r < 0) {
        snd_seq_delete_simple_port(seq_, port);
        return {MMSYSERR_ALLOCATED, std::string("snd_seq_connect_to: ") + snd_strerror(r)};
    }
    return std::make_unique<Output>(*this, port, dest->client, dest->port);
}

}  // namespace mm
