// The driver of a machine with no MIDI service: no devices.
#pragma once

#include "MidiDriver.h"

namespace mm {

class NullDriver final : public Driver {
  public:
    const char* name() const override { return "none"; }
    std::vector<std::string> inputNames() override { return {}; }
    std::vector<std::string> outputNames() override { return {}; }
    OpenResult<InputPort> openInput(std::size_t, InputSink&) override {
        return MMSYSERR_BADDEVICEID;
    }
    OpenResult<OutputPort> openOutput(std::size_t) override { return MMSYSERR_BADDEVICEID; }
    ServiceState serviceState() const noexcept override { return ServiceState::absent; }
};

}  // namespace mm
