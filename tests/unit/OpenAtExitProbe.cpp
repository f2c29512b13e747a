// A program that ends with both ports open and forwarding: the host that owns
// them is a static object, so they close from its destructor after main has
// returned, when other static objects may be gone already. Exits 0 unless
// that close crashes (or, in a sanitizer build, touches freed memory).
#include "tests/support/ForwardingHost.h"

#include "platform/mmsystem/virtual/VirtualMidiDriver.h"

#include <memory>

namespace {

// Made before main, so destroyed after every static made on first use.
std::unique_ptr<TForwardingHost> host;

}  // namespace

int main() {
    const auto driver = mm::VirtualMidiDriver::install();
    driver->setInputs({"Keys"});
    driver->setOutputs({"Synth"});
    host = std::make_unique<TForwardingHost>();
    host->MidiIn->SetPort(0);
    host->MidiOut->SetPort(0);
    host->Start(3);
    if (host->MidiIn->OpenResult() != MMSYSERR_NOERROR ||
        host->MidiOut->OpenResult() != MMSYSERR_NOERROR)
        return 2;
    driver->injectShort(0, 0x643C90);
    driver->sync();
    return 0;
}
