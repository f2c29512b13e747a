/*
 * Wraps an ALSA sequencer client for the tests: the constructor opens it duplex and non-blocking
 * and sets up one encoder and one decoder, the add methods create ports on it, send turns a byte
 * stream into sequencer events delivered straight to a port's subscribers, and receive turns
 * incoming events back into bytes. The encoder keeps state between calls, so send resets it first.
 * SysEx travels as raw blocks both ways, while other messages pass through the coders. When the
 * open fails, seq_ stays null and ok() reports it.
 */
#include "SeqPeer.h"

#include "tests/support/ProgressWait.h"

#include <poll.h>

#include <algorithm>

namespace {
constexpr std::size_t kEncodeBuffer = 64 * 1024;  // a SysEx block leaves as one event
}

SeqPeer::SeqPeer(const char* clientName) {
    // On failure seq_ is nulled and the constructor returns before the coders are made, so the
    // destructor finds both of them null and frees nothing.
    if (snd_seq_open(&seq_, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) {
        seq_ = nullptr;
        return;
    }
    snd_seq_set_client_name(seq_, clientName);
    // Both kernel pools hold 2000 events, and the input buffer has room for one event more than
    // the input pool.
    snd_seq_set_client_pool_output(seq_, 2000);
    snd_seq_set_client_pool_input(seq_, 2000);
    snd_seq_set_input_buffer_size(seq_, 2001 * sizeof(snd_seq_event_t));
    client_ = snd_seq_client_id(seq_);
    snd_midi_event_new(kEncodeBuffer, &encoder_);
    snd_midi_event_new(16, &decoder_);
    // The decoder writes every message's status byte rather than relying on running status, so the
    // bytes of each decoded event stand on their own.
    snd_midi_event_no_status(decoder_, 1);
}

// quit nulls seq_, so a quit() already made by the test followed by this one closes the client
// only once.
SeqPeer::~SeqPeer() {
    quit();
    if (encoder_) snd_midi_event_free(encoder_);
    if (decoder_) snd_midi_event_free(decoder_);
}

void SeqPeer::quit() {
    if (seq_) snd_seq_close(seq_);
    seq_ = nullptr;
}

int SeqPeer::addPort(const std::string& name, unsigned caps) {
    return snd_seq_create_simple_port(
        seq_, name.c_str(), caps, SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
}
int SeqPeer::addSource(const std::string& name) {
    return addPort(name, SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ);
}
// port_specified makes the kernel use `number` instead of picking a free port, so creation fails
// rather than moving elsewhere when the number is in use.
int SeqPeer::addSourceAt(const std::string& name, int number) {
    snd_seq_port_info_t* info = nullptr;
    if (snd_seq_port_info_malloc(&info) < 0) return -1;
    snd_seq_port_info_set_name(info, name.c_str());
    snd_seq_port_info_set_capability(info, SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ);
    snd_seq_port_info_set_type(info,
                               SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    snd_seq_port_info_set_port(info, number);
    snd_seq_port_info_set_port_specified(info, 1);
    const int r = snd_seq_create_port(seq_, info);
    snd_seq_port_info_free(info);
    return r < 0 ? -1 : number;
}
int SeqPeer::addSink(const std::string& name) {
    return addPort(name, SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE);
}

// The event arrives by value, so stamping the source, subscribers-as-destination and direct
// delivery leaves the caller's copy untouched. The wait ends on success or on any error other than
// -EAGAIN, and a full pool is retried every 5 ms.
void SeqPeer::sendEvent(int port, snd_seq_event_t ev) {
    snd_seq_ev_set_source(&ev, static_cast<unsigned char>(port));
    snd_seq_ev_set_subs(&ev);
    snd_seq_ev_set_direct(&ev);
    // The pool is full while the receiver has not read: let the kernel deliver.
    testwait::Until([&] { return snd_seq_event_output_direct(seq_, &ev) != -EAGAIN; }, {},
                    testwait::kStall, [] { poll(nullptr, 0, 5); });
}

void SeqPeer::send(int port, const std::vector<std::uint8_t>& bytes) {
    // The encoder is reset first, so a message left unfinished by an earlier call cannot merge
    // into this stream.
    snd_midi_event_reset_encode(encoder_);
    std::size_t at = 0;
    while (at < bytes.size()) {
        snd_seq_event_t ev;
        snd_seq_ev_clear(&ev);
        // Each call consumes bytes up to one finished event, so {0x90,0x3C,0x64,0x80,0x3C,0x00}
        // takes two passes of 3 bytes each. An unfinished message leaves the type NONE, and a
        // result of 0 or less ends the stream early.
        const long used = snd_midi_event_encode(encoder_, bytes.data() + at,
                                                static_cast<long>(bytes.size() - at), &ev);
        if (used <= 0) break;
        at += static_cast<std::size_t>(used);
        if (ev.type != SND_SEQ_EVENT_NONE) sendEvent(port, ev);
    }
}

// The descriptors are fetched once, up to 4. done is checked before every read, so if it holds for
// an empty vector, nothing is read.
std::vector<std::uint8_t> SeqPeer::receive(
    const std::function<bool(const std::vector<std::uint8_t>&)>& done,
    std::chrono::milliseconds timeout) {
    std::vector<std::uint8_t> got;
    auto end = std::chrono::steady_clock::now() + timeout;
    pollfd fds[4];
    const int n = snd_seq_poll_descriptors(seq_, fds, 4, POLLIN);
    while (!done(got)) {
        snd_seq_event_t* ev = nullptr;
        const int r = snd_seq_event_input(seq_, &ev);
        if (r >= 0 && ev) {
            if (ev->type == SND_SEQ_EVENT_SYSEX) {
                const auto* p = static_cast<const std::uint8_t*>(ev->data.ext.ptr);
                got.insert(got.end(), p, p + ev->data.ext.len);
            } else {
                std::uint8_t buf[16];
                const long len = snd_midi_event_decode(decoder_, buf, sizeof buf, ev);
                if (len > 0) got.insert(got.end(), buf, buf + len);
            }
            end = std::chrono::steady_clock::now() + timeout;  // it moves: wait on
            continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        // Runs only when no event was ready. The poll sleeps at most until the deadline, which
        // each event pushes back, so the timeout bounds a quiet gap and not the whole call.
        poll(fds, static_cast<nfds_t>(n), static_cast<int>(left.count()));
    }
    return got;
}

std::vector<std::uint8_t> SeqPeer::receiveCount(std::size_t count,
                                                std::chrono::milliseconds timeout) {
    // A last event can overshoot, so the result may be longer than count.
    return receive([count](const std::vector<std::uint8_t>& v) { return v.size() >= count; },
                   timeout);
}

std::vector<std::uint8_t> SeqPeer::receiveUntil(const std::vector<std::uint8_t>& tail,
                                                std::chrono::milliseconds timeout) {
    return receive(
        [&tail](const std::vector<std::uint8_t>& v) {
            // The size check short-circuits first, so end() minus the tail length never points
            // before begin(). An empty tail matches at once, and the call returns empty.
            return v.size() >= tail.size() &&
                   std::equal(tail.begin(), tail.end(), v.end() - static_cast<long>(tail.size()));
        },
        timeout);
}

std::vector<int> SeqPeer::portsOf(int client) {
    std::vector<int> ports;
    snd_seq_port_info_t* info = nullptr;
    snd_seq_port_info_malloc(&info);
    snd_seq_port_info_set_client(info, client);
    // Port -1 makes query_next_port start from the client's first port. The loop ends when no port
    // follows.
    snd_seq_port_info_set_port(info, -1);
    while (snd_seq_query_next_port(seq_, info) >= 0)
        ports.push_back(snd_seq_port_info_get_port(info));
    snd_seq_port_info_free(info);
    return ports;
}
