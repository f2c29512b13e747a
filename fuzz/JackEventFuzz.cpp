// Feeds arbitrary JACK MIDI events (a length byte, then that many bytes, over
// and over) through the JACK driver's event decoding into the device layer,
// the input port and the forwarding rule, as the driver's process callback
// does, and checks that no event is read past its end.
#include "FuzzHost.h"

#include "platform/mmsystem/jack/JackEvent.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    mm::InputSink& sink = FuzzSink();
    std::size_t i = 0;
    while (i < size) {
        const std::size_t n = std::min<std::size_t>(data[i], size - i - 1);
        ++i;
        // Each event in a buffer of its own, so reading past it is caught.
        std::vector<std::uint8_t> event(data + i, data + i + n);
        i += n;
        const mm::JackEventSlice slice = mm::sliceJackEvent(event.data(), event.size());
        if (slice.length > event.size()) fail("slice longer than its event");
        if (slice.length > 0) sink.midiBytes(event.data(), slice.length);
        if (slice.endBlock) sink.midiBytes(&mm::kBlockBreak, 1);
    }
    return 0;
}
