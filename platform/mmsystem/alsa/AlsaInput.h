// The ALSA driver's input side: the thread that reads every event of our
// client, and the open inputs it hands them to. The thread's code is in
// AlsaInputThread.cpp.
#pragma once

#include "AlsaDriver.h"
#include "ChangeNotifier.h"
#include "platform/mmsystem/sync/GracePeriod.h"

#include <alsa/asoundlib.h>

#include <atomic>
#include <string>
#include <thread>

namespace mm {

namespace alsa {
// Port numbers of a client are 0..255.
inline constexpr int kMaxPorts = 256;
}  // namespace alsa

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
    std::atomic<Input*> inputs_[alsa::kMaxPorts] = {};
    GracePeriod turns_;  // a turn per batch of events handed on
    std::atomic<bool> quit_{false};
    std::thread thread_;
};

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

}  // namespace mm
