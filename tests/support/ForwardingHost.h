// The forwarding as the main window hosts it, for tests, benchmarks, the soak
// and the fuzz targets: owns the two ports (input created first, so it is
// destroyed first), forwards from the input's OnShort on the chosen channel
// and posts each forwarded message for the status panel. A user that wants to
// see the input as well sets OnShortSeen (called after the forwarding, on the
// driver's thread) or the input's own OnSysEx.
#pragma once

#include "app/StatusHandOff.h"
#include "midi/MidiIn.h"
#include "midi/MidiOut.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

class TForwardingHost : public TComponent {
  public:
    TForwardingHost();
    // Opens the input, then the output, at their current ports, as Start does.
    void Start(int channel);
    // Closes the input, then the output, as Stop does.
    void Stop();

    TMidiIn* MidiIn;
    TMidiOut* MidiOut;
    std::atomic<int> FChannel{0};
    TStatusHandOff FStatus;
    TMidiShortEvent OnShortSeen;

  private:
    void MidiInShort(TObject* Sender, Byte Status, Byte First, Byte Second);
};

// A host that also keeps every short message and SysEx buffer it was handed.
class TRecordingHost : public TForwardingHost {
  public:
    TRecordingHost();
    std::vector<DWORD> Shorts();
    std::vector<std::string> SysExBuffers();

  private:
    void Seen(TObject*, Byte Status, Byte First, Byte Second);
    void SysEx(TObject*, char* Data, int Size);

    std::mutex FMutex;  // test bookkeeping only
    std::vector<DWORD> FShorts;
    std::vector<std::string> FSysEx;
};
