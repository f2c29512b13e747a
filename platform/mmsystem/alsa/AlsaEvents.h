// Short MIDI messages as sequencer events, for sending without a shared
// encoder: the mapping is pure, so any thread may use it at once.
#pragma once

#include "platform/mmsystem/mmsystem.h"

#include <alsa/asoundlib.h>

#include <cstddef>
#include <cstdint>

namespace mm {

// Fills `ev` (type, flags and data) with the event for one short message of
// `size` bytes; false for bytes that make no event. Data bytes are taken as
// 7-bit values, so no event can carry a status byte in a data field.
bool shortToEvent(const std::uint8_t* data, std::size_t size, snd_seq_event_t& ev) noexcept;

// A channel-message event (Note Off/On, Polyphonic and Channel Pressure,
// Control and Program Change, Pitch Bend) as one packed short message: the
// status byte low, the data bytes above (unused ones 0). 0 for any other
// event; no message packs to 0.
DWORD eventToMessage(const snd_seq_event_t& ev) noexcept;

// Clears `ev` for a direct send from our port `sourcePort` to its subscribers.
inline void prepareEvent(snd_seq_event_t& ev, int sourcePort) noexcept {
    snd_seq_ev_clear(&ev);
    ev.source.port = static_cast<unsigned char>(sourcePort);
    ev.dest.client = SND_SEQ_ADDRESS_SUBSCRIBERS;
    ev.dest.port = SND_SEQ_ADDRESS_UNKNOWN;
    ev.queue = SND_SEQ_QUEUE_DIRECT;
}

}  // namespace mm
