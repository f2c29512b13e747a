/*
 * Fills a fixed name field from a UTF-8 name, cut at a character boundary and zero-padded to the
 * end.
 */
#include "DeviceName.h"

#include <cstring>

namespace mm {

void copyDeviceName(const std::string& name, char* field, std::size_t size) noexcept {
    if (size == 0) return;
    std::size_t n = utf8Cut(name, size - 1);
    while (n > 0 && name[n - 1] == ' ') --n;
    std::memcpy(field, name.data(), n);
    std::memset(field + n, 0, size - n);
}

}  // namespace mm
