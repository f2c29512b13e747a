// The ALSA benches' own clients: the test client whose source and sink ports
// a forwarder joins, and the bare alsa-lib forwarder to measure against.
#pragma once

#include <alsa/asoundlib.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>

#include <thread>

// Round trips made and not counted at the start of each row: opening and
// closing the previous row's ports sends announcements that every listening
// client, Kestivar's included, handles just then.
constexpr int kUncountedTrips = 50;

// A source and a sink port, used from the benchmark thread.
class Peer {
  public:
    Peer() {
        if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) {
            seq = nullptr;
            return;
        }
        snd_seq_set_client_name(seq, "kestivar-bench");
        client = snd_seq_client_id(seq);
        const unsigned type = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION;
        source = snd_seq_create_simple_port(
            seq, "bench source", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ, type);
        sink = snd_seq_create_simple_port(
            seq, "bench sink", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE, type);
        nfds = snd_seq_poll_descriptors(seq, fds, 4, POLLIN);
    }
    ~Peer() {
        if (seq) snd_seq_close(seq);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // Round trips made before those that are timed.
    bool warmUp() {
        for (int i = 0; i < kUncountedTrips; ++i)
            if (!roundTrip(static_cast<unsigned char>(i % 127 + 1))) return false;
        return true;
    }

    // Sends a Note On and waits until an event reaches the sink.
    bool roundTrip(unsigned char velocity) {
        snd_seq_event_t ev;
        snd_seq_ev_clear(&ev);
        snd_seq_ev_set_source(&ev, static_cast<unsigned char>(source));
        snd_seq_ev_set_subs(&ev);
        snd_seq_ev_set_direct(&ev);
        snd_seq_ev_set_noteon(&ev, 0, 60, velocity);
        if (snd_seq_event_output_direct(seq, &ev) < 0) return false;
        for (;;) {
            snd_seq_event_t* in = nullptr;
            if (snd_seq_event_input(seq, &in) >= 0 && in) {
                if (in->type == SND_SEQ_EVENT_NOTEON) return true;
                continue;
            }
            if (poll(fds, static_cast<nfds_t>(nfds), 5000) <= 0) return false;
        }
    }

    snd_seq_t* seq = nullptr;
    int client = -1, source = -1, sink = -1;
    pollfd fds[4];
    int nfds = 0;
};

// The least any forwarder costs: a second client whose thread waits on the
// sequencer, rewrites the channel and sends the event straight on.
class BareForwarder {
  public:
    // `priority` > 0: its thread asks for SCHED_FIFO at that priority; else it
    // runs at normal priority.
    BareForwarder(Peer& peer, int priority = 0) : peer_(peer) {
        if (snd_seq_open(&fwd_, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0) {
            fwd_ = nullptr;
            return;
        }
        snd_seq_set_client_name(fwd_, "bare forwarder");
        port_ = snd_seq_create_simple_port(
            fwd_, "io",
            SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ | SND_SEQ_PORT_CAP_WRITE |
                SND_SEQ_PORT_CAP_SUBS_WRITE,
            SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        connect();
        thread_ = std::thread([this] { run(); });
        // Set either way: a new thread takes its creator's policy, and the
        // measuring thread may be real-time.
        sched_param param{};
        param.sched_priority = priority;
        pthread_setschedparam(thread_.native_handle(), priority > 0 ? SCHED_FIFO : SCHED_OTHER,
                              &param);
    }
    ~BareForwarder() {
        if (!fwd_) return;
        snd_seq_connect_from(fwd_, port_, peer_.client, peer_.source);  // if out of the way
        snd_seq_event_t quit;  // from the peer's source: the forwarder's loop ends
        snd_seq_ev_clear(&quit);
        quit.type = SND_SEQ_EVENT_USR0;
        snd_seq_ev_set_source(&quit, static_cast<unsigned char>(peer_.source));
        snd_seq_ev_set_subs(&quit);
        snd_seq_ev_set_direct(&quit);
        snd_seq_event_output_direct(peer_.seq, &quit);
        thread_.join();
        snd_seq_close(fwd_);
    }
    BareForwarder(const BareForwarder&) = delete;
    BareForwarder& operator=(const BareForwarder&) = delete;

    bool ok() const { return fwd_ != nullptr; }

    // Between the peer's ports, or out of the way while the thread waits on.
    void connect() {
        snd_seq_connect_from(fwd_, port_, peer_.client, peer_.source);
        snd_seq_connect_to(fwd_, port_, peer_.client, peer_.sink);
    }
    void disconnect() {
        snd_seq_disconnect_from(fwd_, port_, peer_.client, peer_.source);
        snd_seq_disconnect_to(fwd_, port_, peer_.client, peer_.sink);
    }

  private:
    void run() {
        for (;;) {
            snd_seq_event_t* ev = nullptr;
            if (snd_seq_event_input(fwd_, &ev) < 0 || !ev) continue;  // blocking read
            if (ev->type == SND_SEQ_EVENT_USR0) return;
            if (ev->type != SND_SEQ_EVENT_NOTEON) continue;
            ev->data.note.channel = 9;
            snd_seq_ev_set_source(ev, static_cast<unsigned char>(port_));
            snd_seq_ev_set_subs(ev);
            snd_seq_ev_set_direct(ev);
            snd_seq_event_output_direct(fwd_, ev);
        }
    }

    Peer& peer_;
    snd_seq_t* fwd_ = nullptr;
    int port_ = -1;
    std::thread thread_;
};
