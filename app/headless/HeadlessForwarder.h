// Forwarding without a window: the two ports and the channel, the stored
// choices (or those given for this run), and the port state told in the
// words of the window's status bar, one line on standard error at each
// change. Devices that go and come back, and a MIDI service that goes and
// comes back, are followed as the window follows them.
#pragma once

#include "midi/MidiIn.h"
#include "midi/MidiOut.h"

#include <atomic>
#include <cstdint>
#include <string>

class THeadlessForwarder : public TComponent {
  public:
    THeadlessForwarder();

    // Reads the stored choices, then takes those given (an empty device or
    // channel 0: the stored one). A device is given by its index in the
    // list or by its name; a name not listed now is waited for. False, with
    // `why`, for an index past the end of its list.
    bool Choose(const std::string& input, const std::string& output, int channel, std::string& why);
    // Opens the input, then the output, and tells the state.
    void Start();
    // Closes the input, then the output, and tells the state.
    void Stop();
    // Stores the choices in force, except those given for this run only,
    // which keep what the store held. False with `why` when they did not
    // reach the store.
    bool StoreChoices(std::string& why);

    TMidiIn* MidiIn;
    TMidiOut* MidiOut;

  private:
    // The driver's thread: sends at once; nothing else.
    void MidiInShort(TObject* Sender, Byte Status, Byte First, Byte Second) noexcept;
    void DevicesChange(TObject* Sender);
    void TellState();

    struct Choice {
        std::int32_t index = 0;  // as stored, or as the list shows it
        std::string identity;
        bool given = false;  // given for this run: not stored
        std::int32_t storedIndex = 0;
        std::string storedIdentity;
    };
    template <class Port>
    bool Pick(Port& port, Choice& choice, const std::string& given, const char* what,
              std::string& why);

    std::atomic<std::int32_t> FChannel{0};
    Choice FIn, FOut;
    std::int32_t FChannelOut = 0;  // as stored
    bool FChannelGiven = false;
    bool FRunning = false;
    std::string FLastState;
};
