/*
 * Formats three message bytes as 0x-prefixed two-digit uppercase hexadecimal.
 */
#include "MessageForwarding.h"

#include <cstdio>

std::string MessageText(Byte status, Byte first, Byte second) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%02X 0x%02X 0x%02X", status, first, second);
    return text;
}
