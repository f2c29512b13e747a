// The ports the JACK driver hands to the layer: an input's slot read by the
// process thread, an output's state and its queued SysEx blocks. Opened by
// the facade (JackDriver.cpp), closed on the caller's thread.
#pragma once

#include "JackSession.h"

#include <cstddef>
#include <cstdint>

namespace mm {

class JackDriver::Input final : public InputPort {
  public:
    Input(Core& core, const Core::Made& made, InputSink& sink, std::size_t slot)
        : core_(core), slot_{made.port, &sink, made.session}, index_(slot) {}
    ~Input() override { close(); }

    // Clears the slot and waits for the cycle that may still read it; then
    // nothing reaches the sink. What the server must undo waits at most the
    // call limit, so a close always closes.
    MMRESULT close() override;

    Process::InputSlot* slot() noexcept { return &slot_; }

    // The connection to the device is gone: the device left, or the server.
    bool deviceGone() const noexcept override { return core_.portGone(slot_.port, slot_.session); }

  private:
    Core& core_;
    Process::InputSlot slot_;
    const std::size_t index_;
    bool open_ = true;
};

class JackDriver::Output final : public OutputPort {
  public:
    Output(Core& core, jack::OutputState& state) : core_(core), state_(state) {}
    ~Output() override { close(); }

    // Real-time: in JackProcess.cpp, beside the cycle it writes into.
    void sendShort(const std::uint8_t* data, std::size_t size) noexcept override;

    bool deviceGone() const noexcept override {
        return core_.portGone(state_.port, state_.session);
    }

    MMRESULT sendLong(const std::uint8_t* data, std::size_t size, MIDIHDR* header,
                      LongCompletion& done) override;
    void cancelLong() override;
    MMRESULT close() override;

  private:
    Core& core_;
    jack::OutputState& state_;
    bool open_ = true;
};

}  // namespace mm
