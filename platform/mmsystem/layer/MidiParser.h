// Turns a MIDI 1.0 byte stream into short messages and SysEx bytes: running
// status, real-time bytes anywhere (also inside SysEx), stray data bytes
// dropped, a SysEx block ended by EOX or cut short by another status byte.
#pragma once

#include "platform/mmsystem/mmsystem.h"

#include <cstddef>
#include <cstdint>

namespace mm {

// Data bytes that follow a status byte; 0 for one-byte messages, -1 for
// bytes that start no short message (SysEx, EOX, undefined system common).
constexpr int shortDataLength(std::uint8_t status) noexcept {
    if (status < 0x80) return -1;
    if (status < 0xF0) return (status & 0xE0) == 0xC0 ? 1 : 2;
    switch (status) {
        case 0xF1:
        case 0xF3:
            return 1;
        case 0xF2:
            return 2;
        case 0xF6:
            return 0;
        case 0xF0:
        case 0xF4:
        case 0xF5:
        case 0xF7:
            return -1;
        default:
            return 0;  // real-time 0xF8 to 0xFF
    }
}

class MidiParser {
  public:
    // Handler: void shortMessage(DWORD packed); void sysexByte(std::uint8_t);
    // void sysexEnd(). All called synchronously from feed().
    template <class Handler>
    void feed(const std::uint8_t* data, std::size_t size, Handler& h) noexcept {
        for (std::size_t i = 0; i < size; ++i) step(data[i], h);
    }
    // One whole short message, packed as MIM_DATA carries it (status byte
    // low, its data bytes above, 7-bit): the same as feeding its bytes, for a
    // driver that receives whole messages.
    template <class Handler>
    void whole(DWORD packed, Handler& h) noexcept {
        const auto status = static_cast<std::uint8_t>(packed);
        if (status < 0xF8) {  // real-time bytes change nothing
            if (sysex_) {     // any other status byte ends the block
                h.sysexEnd();
                sysex_ = false;
            }
            count_ = 0;
            status_ = 0;
            if (status < 0xF0) {  // running status for the data bytes that may follow
                status_ = status;
                need_ = (status & 0xE0) == 0xC0 ? 1 : 2;
            }
        }
        h.shortMessage(packed);
    }
    void reset() noexcept { *this = MidiParser{}; }
    bool inSysex() const noexcept { return sysex_; }

  private:
    template <class Handler>
    void step(std::uint8_t b, Handler& h) noexcept {
        if (b >= 0xF8) {  // real-time: passes at once, changes nothing
            h.shortMessage(b);
            return;
        }
        if (b < 0x80) {
            if (sysex_) {
                h.sysexByte(b);
            } else if (status_ != 0) {
                data_[count_++] = b;
                if (count_ == need_) emit(h);
            }
            return;
        }
        if (sysex_) {  // any other status byte ends the block
            if (b == 0xF7) h.sysexByte(b);
            h.sysexEnd();
            sysex_ = false;
            if (b == 0xF7) return;
        }
        count_ = 0;
        status_ = 0;
        if (b == 0xF0) {
            sysex_ = true;
            h.sysexByte(b);
            return;
        }
        const int need = shortDataLength(b);
        if (need < 0) return;  // stray EOX or undefined
        if (need == 0) {
            h.shortMessage(b);
            return;
        }
        status_ = b;
        need_ = static_cast<std::uint8_t>(need);
    }

    template <class Handler>
    void emit(Handler& h) noexcept {
        DWORD packed = status_ | DWORD{data_[0]} << 8;
        if (need_ == 2) packed |= DWORD{data_[1]} << 16;
        h.shortMessage(packed);
        count_ = 0;
        if (status_ >= 0xF0) status_ = 0;  // system common: no running status
    }

    std::uint8_t status_ = 0;
    std::uint8_t need_ = 0;
    std::uint8_t count_ = 0;
    std::uint8_t data_[2] = {0, 0};
    bool sysex_ = false;
};

}  // namespace mm
