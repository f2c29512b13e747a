// Feeds arbitrary byte streams, cut into arbitrary event sizes, through the
// input side of the device layer, the input port and the forwarding rule, and
// checks what comes out: short messages start with a status byte and carry
// only data bytes, forwarded messages are of the five kinds on the chosen
// channel, SysEx buffers hold 1 to 128 bytes.
#include "FuzzHost.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    mm::InputSink& sink = FuzzSink();
    // The first byte picks the event sizes; 0 in the low bits means "one
    // sysexError here" in place of a size.
    if (size < 1) return 0;
    const std::uint8_t mode = data[0];
    std::size_t i = 1;
    std::size_t step = 0;
    while (i < size) {
        std::size_t n = static_cast<std::size_t>((mode >> (step++ % 8)) & 0x1F);
        if (n == 0) {
            sink.sysexError();
            n = 1;
        }
        if (n > size - i) n = size - i;
        sink.midiBytes(data + i, n);
        i += n;
    }
    return 0;
}
