// The driver of a machine with no MIDI service: no devices.
#pragma once

#include "MidiDriver.h"

namespace mm {

class NullDriver final : public Driver {
  public:
    const char* name() const override { return "none"; }
    std::vector<std::string> inputNames() override { return {}; }
    std::vector<std::string> outputNames() override { return {}; }
    std::unique_ptr<InputPort> openInput(std::size_t, InputSink&, MMRESULT& error) override {
        error = MMSYSERR_BADDEVICEID;
        return nullptr;
    }
    std::unique_ptr<OutputPort> openOutput(std::size_t, MMRESULT& error) override {
        error = MMSYSERR_BADDEVICEID;
        return nullptr;
    }
};

}  // namespace mm
