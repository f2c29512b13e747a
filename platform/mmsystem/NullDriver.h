// The driver of a machine with no MIDI service: no devices.
#pragma once

#include "MidiDriver.h"

namespace mm {

class NullDriver final : public Driver {
  public:
    const char* name() const override { return "none"; }
    std::vector<DeviceEntry> inputDevices() override { return {}; }
    std::vector<DeviceEntry> outputDevices() override { return {}; }
    OpenResult<InputPort> openInput(const DeviceEntry&, InputSink&) override {
        return MMSYSERR_BADDEVICEID;
    }
    OpenResult<OutputPort> openOutput(const DeviceEntry&) override { return MMSYSERR_BADDEVICEID; }
    ServiceState serviceState() const noexcept override { return ServiceState::absent; }
};

}  // namespace mm
