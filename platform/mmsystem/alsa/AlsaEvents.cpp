/*
 * Converts between short MIDI messages and ALSA sequencer events in both directions, using only
 * its arguments. shortToEvent puts a status byte and up to two 7-bit data bytes into an event's
 * note or control fields. eventToMessage packs channel-message events back into one DWORD. Pitch
 * bend is offset by 8192 in each direction, so a channel message survives the round trip.
 */
#include "AlsaEvents.h"

namespace mm {

namespace {

void setNote(snd_seq_event_t& ev, snd_seq_event_type_t type, std::uint8_t ch, std::uint8_t note,
             std::uint8_t velocity) noexcept {
    ev.type = type;
    ev.data.note.channel = ch;
    ev.data.note.note = note;
    ev.data.note.velocity = velocity;
}

void setControl(snd_seq_event_t& ev, snd_seq_event_type_t type, std::uint8_t ch, unsigned int param,
                int value) noexcept {
    ev.type = type;
    ev.data.control.channel = ch;
    ev.data.control.param = param;
    ev.data.control.value = value;
}

}  // namespace

bool shortToEvent(const std::uint8_t* data, std::size_t size, snd_seq_event_t& ev) noexcept {
    // An empty message, or one that starts with a data byte (below 0x80), makes no event. Missing
    // data bytes read as 0, so a two-byte Note On gets velocity 0.
    if (size == 0 || data[0] < 0x80) return false;
    const std::uint8_t status = data[0];
    const std::uint8_t d1 = size > 1 ? static_cast<std::uint8_t>(data[1] & 0x7F) : 0;
    const std::uint8_t d2 = size > 2 ? static_cast<std::uint8_t>(data[2] & 0x7F) : 0;
    const auto ch = static_cast<std::uint8_t>(status & 0x0F);
    // Clears any variable-length bits left in flags and marks the event fixed-length, keeping the
    // other flag bits set by prepareEvent.
    ev.flags = static_cast<unsigned char>((ev.flags & ~SND_SEQ_EVENT_LENGTH_MASK) |
                                          SND_SEQ_EVENT_LENGTH_FIXED);
    // Channel messages are chosen by the high nibble, the low nibble being the channel. Bytes 0xF0
    // to 0xFF match no case here and go on to the second switch, which matches the whole byte.
    switch (status & 0xF0) {
        case 0x80:
            setNote(ev, SND_SEQ_EVENT_NOTEOFF, ch, d1, d2);
            return true;
        case 0x90:
            setNote(ev, SND_SEQ_EVENT_NOTEON, ch, d1, d2);
            return true;
        case 0xA0:
            setNote(ev, SND_SEQ_EVENT_KEYPRESS, ch, d1, d2);
            return true;
        case 0xB0:
            setControl(ev, SND_SEQ_EVENT_CONTROLLER, ch, d1, d2);
            return true;
        case 0xC0:
            setControl(ev, SND_SEQ_EVENT_PGMCHANGE, ch, 0, d1);
            return true;
        case 0xD0:
            setControl(ev, SND_SEQ_EVENT_CHANPRESS, ch, 0, d1);
            return true;
        case 0xE0:  // the event carries the bend as a signed value around the centre
            // Example: data bytes 0x00 0x40 give (64 << 7 | 0) - 8192 = 0, the centre; 0x7F 0x7F
            // give 16383 - 8192 = 8191.
            setControl(ev, SND_SEQ_EVENT_PITCHBEND, ch, 0, (d2 << 7 | d1) - 8192);
            return true;
        default:
            break;
    }
    switch (status) {
        case 0xF1:
            setControl(ev, SND_SEQ_EVENT_QFRAME, 0, 0, d1);
            return true;
        case 0xF2:
            // The least significant byte comes first: bytes 0x10 0x01 give 1 << 7 | 16 = 144.
            setControl(ev, SND_SEQ_EVENT_SONGPOS, 0, 0, d2 << 7 | d1);
            return true;
        case 0xF3:
            setControl(ev, SND_SEQ_EVENT_SONGSEL, 0, 0, d1);
            return true;
        case 0xF6:
            ev.type = SND_SEQ_EVENT_TUNE_REQUEST;
            return true;
        case 0xF8:
            ev.type = SND_SEQ_EVENT_CLOCK;
            return true;
        case 0xFA:
            ev.type = SND_SEQ_EVENT_START;
            return true;
        case 0xFB:
            ev.type = SND_SEQ_EVENT_CONTINUE;
            return true;
        case 0xFC:
            ev.type = SND_SEQ_EVENT_STOP;
            return true;
        case 0xFE:
            ev.type = SND_SEQ_EVENT_SENSING;
            return true;
        case 0xFF:
            ev.type = SND_SEQ_EVENT_RESET;
            return true;
        default:
            return false;  // SysEx, EOX and the undefined system bytes
    }
}

DWORD eventToMessage(const snd_seq_event_t& ev) noexcept {
    auto pack = [](unsigned status, unsigned ch, unsigned d1, unsigned d2) -> DWORD {
        // The status byte with the channel goes in the low byte, d1 in bits 8 to 14 and d2 in bits
        // 16 to 22. The masks keep a wider field value out of its neighbours. Example: Note On,
        // channel 2, note 60, velocity 100 gives 0x643C92.
        return (status | (ch & 0x0F)) | (d1 & 0x7F) << 8 | (d2 & 0x7F) << 16;
    };
    const snd_seq_ev_note_t& note = ev.data.note;
    const snd_seq_ev_ctrl_t& ctrl = ev.data.control;
    switch (ev.type) {
        case SND_SEQ_EVENT_NOTEOFF:
            return pack(0x80, note.channel, note.note, note.velocity);
        case SND_SEQ_EVENT_NOTEON:
            return pack(0x90, note.channel, note.note, note.velocity);
        case SND_SEQ_EVENT_KEYPRESS:
            return pack(0xA0, note.channel, note.note, note.velocity);
        case SND_SEQ_EVENT_CONTROLLER:
            return pack(0xB0, ctrl.channel, ctrl.param, static_cast<unsigned>(ctrl.value));
        case SND_SEQ_EVENT_PGMCHANGE:
            return pack(0xC0, ctrl.channel, static_cast<unsigned>(ctrl.value), 0);
        case SND_SEQ_EVENT_CHANPRESS:
            return pack(0xD0, ctrl.channel, static_cast<unsigned>(ctrl.value), 0);
        case SND_SEQ_EVENT_PITCHBEND: {
            // Undoes the offset: a value of 0 becomes 8192, so d1 gets 8192 & 0x7F = 0 and d2 gets
            // 64 once pack masks it.
            const unsigned bend = static_cast<unsigned>(ctrl.value + 8192);
            return pack(0xE0, ctrl.channel, bend, bend >> 7);
        }
        default:
            // dispatch treats this 0 as a signal to fall back to the sequencer's byte decoder.
            return 0;
    }
}

}  // namespace mm
