// The forwarding rule: which short messages pass, and on which channel.
#pragma once

#include "midi/MidiOut.h"

#include <string>

// The status byte a message leaves with, or -1 when its kind is not forwarded.
// Note Off, Note On, Control Change, Program Change and Channel Pressure pass;
// Polyphonic Key Pressure, Pitch Bend, system messages and data bytes do not.
// A channel outside 0..15 (the channel list without a selection) sends on
// channel 1, so no message can turn into a system message.
constexpr int ForwardedStatus(Byte status, int channel) noexcept {
    switch (status >> 4) {
        case 0x8:
        case 0x9:
        case 0xB:
        case 0xC:
        case 0xD:
            break;
        default:
            return -1;
    }
    const int ch = channel >= 0 && channel <= 15 ? channel : 0;
    return ((status & 0xF0) | ch) & 0xFF;
}

// Sends the message through `out` if its kind passes; true when it passed.
inline bool ForwardShort(TMidiOut& out, int channel, Byte status, Byte first,
                         Byte second) noexcept {
    const int sent = ForwardedStatus(status, channel);
    if (sent < 0) return false;
    out.Put(static_cast<Byte>(sent), first, second);
    return true;
}

// "0x93 0x3C 0x64": the three bytes as they arrived.
std::string MessageText(Byte status, Byte first, Byte second);
