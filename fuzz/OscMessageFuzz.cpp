// The session client's OSC decoder fed arbitrary datagrams, each in a heap
// buffer of its own so a read past its end is caught. Whatever it accepts
// is written back byte for byte by the encoder; whatever it refuses says why.
#include "app/session/OscMessage.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> datagram(data, data + size);
    std::string why;
    const auto message = DecodeOsc(datagram, why);
    if (!message) {
        if (why.empty()) std::abort();
        return 0;
    }
    if (EncodeOsc(*message) != datagram) std::abort();
    return 0;
}
