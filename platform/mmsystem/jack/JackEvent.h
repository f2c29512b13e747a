// Which bytes of one JACK MIDI event go on to the layer.
//
// A JACK event holds one complete message and never relies on running status,
// so each event is judged on its own: no byte of one event can combine with
// bytes of another.
#pragma once

#include "platform/mmsystem/layer/MidiParser.h"

#include <cstddef>
#include <cstdint>

namespace mm {

struct JackEventSlice {
    std::size_t length = 0;  // bytes to pass on, from the event's start
    bool endBlock = false;   // a SysEx block that the event leaves open ends with it
};

// An undefined system common status: ends a SysEx block, starts nothing.
inline constexpr std::uint8_t kBlockBreak = 0xF4;

constexpr JackEventSlice sliceJackEvent(const std::uint8_t* data, std::size_t size) noexcept {
    if (size == 0) return {};
    const std::uint8_t status = data[0];
    if (status >= 0xF8) return {1, false};  // real-time: the one byte
    if (status == 0xF0) {
        for (std::size_t i = 1; i < size; ++i) {
            if (data[i] == 0xF7) return {i + 1, false};
            if (data[i] >= 0x80 && data[i] < 0xF8) return {i, true};  // cut by a status byte
        }
        return {size, true};  // no EOX in the event
    }
    const int need = shortDataLength(status);
    if (need < 0) return {};  // a data byte, a stray EOX or an undefined status
    const auto length = static_cast<std::size_t>(need) + 1;
    if (size < length) return {};  // truncated
    for (std::size_t i = 1; i < length; ++i)
        if (data[i] >= 0x80) return {};
    return {length, false};  // bytes beyond the message are ignored
}

}  // namespace mm
