// A sequencer client of the tests' own, made with alsa-lib: ports that our
// devices read from and write to, raw bytes in and out. Used from one thread.
#pragma once

#include <alsa/asoundlib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class SeqPeer {
  public:
    explicit SeqPeer(const char* clientName);
    ~SeqPeer();
    SeqPeer(const SeqPeer&) = delete;
    SeqPeer& operator=(const SeqPeer&) = delete;

    bool ok() const { return seq_ != nullptr; }
    int client() const { return client_; }
    snd_seq_t* handle() const { return seq_; }
    // Closes the client at once, as a program that quits does.
    void quit();

    // A port others may read from (our input devices), or write to (our outputs).
    int addSource(const std::string& name);
    int addSink(const std::string& name);
    int addPort(const std::string& name, unsigned caps);
    // A source port at port number `number`; -1 when the number is taken.
    int addSourceAt(const std::string& name, int number);

    // Sends a MIDI byte stream from `port` to its subscribers, one event per
    // message (SysEx whole, as one event).
    void send(int port, const std::vector<std::uint8_t>& bytes);
    // Sends a prepared event from `port` to its subscribers; while the
    // kernel's pool is full, waits for it to deliver (a stall's time at most).
    void sendEvent(int port, snd_seq_event_t ev);

    // Reads what reaches our sinks, as bytes, until `done` holds for what came
    // so far or nothing more arrived for `timeout`. Returns everything read.
    std::vector<std::uint8_t> receive(
        const std::function<bool(const std::vector<std::uint8_t>&)>& done,
        std::chrono::milliseconds timeout);
    std::vector<std::uint8_t> receiveCount(std::size_t count, std::chrono::milliseconds timeout);
    // Reads until `tail` has arrived at the end of the stream.
    std::vector<std::uint8_t> receiveUntil(const std::vector<std::uint8_t>& tail,
                                           std::chrono::milliseconds timeout);

    // The ports of `client`, by number.
    std::vector<int> portsOf(int client);

  private:
    snd_seq_t* seq_ = nullptr;
    snd_midi_event_t* encoder_ = nullptr;
    snd_midi_event_t* decoder_ = nullptr;
    int client_ = -1;
};
