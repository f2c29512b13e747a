#include "MidiDriver.h"

#include <cstring>

namespace mm {

void copyDeviceName(const std::string& name, char* field, std::size_t size) noexcept {
    if (size == 0) return;
    std::size_t n = name.size() < size - 1 ? name.size() : size - 1;
    // Step back over continuation bytes so no character is cut in half.
    if (n < name.size()) {
        while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
    }
    while (n > 0 && name[n - 1] == ' ') --n;
    std::memcpy(field, name.data(), n);
    std::memset(field + n, 0, size - n);
}

}  // namespace mm
