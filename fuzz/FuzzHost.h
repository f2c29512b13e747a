// What the fuzz targets of the input path share: a driver whose input the
// target feeds itself, an output that checks every message sent, and the
// forwarding host on channel 6 (index 5) with checks of what the input port
// raises.
#pragma once

#include "tests/support/ForwardingHost.h"

#include "platform/mmsystem/MidiDriver.h"

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

class FuzzOutput final : public mm::OutputPort {
  public:
    void sendShort(const std::uint8_t* d, std::size_t n) noexcept override {
        if (n != 3 && n != 2) fail("forwarded message of a wrong length");
        const int kind = d[0] >> 4;
        if (kind != 0x8 && kind != 0x9 && kind != 0xB && kind != 0xC && kind != 0xD)
            fail("a kind that must be dropped was sent");
        if ((d[0] & 0x0F) != 5) fail("sent on the wrong channel");
        for (std::size_t i = 1; i < n; ++i)
            if (d[i] & 0x80) fail("status byte in a data position");
    }
    MMRESULT sendLong(const std::uint8_t*, std::size_t, MIDIHDR* h,
                      mm::LongCompletion& done) override {
        done.longDone(h);
        return MMSYSERR_NOERROR;
    }
    void cancelLong() override {}
    MMRESULT close() override { return MMSYSERR_NOERROR; }
};

class FuzzInput final : public mm::InputPort {
  public:
    MMRESULT close() override { return MMSYSERR_NOERROR; }
};

class FuzzDriver final : public mm::Driver {
  public:
    mm::InputSink* sink = nullptr;
    const char* name() const override { return "fuzz"; }
    std::vector<mm::DeviceEntry> inputDevices() override { return {{"Fuzz In", "Fuzz In", {}}}; }
    std::vector<mm::DeviceEntry> outputDevices() override { return {{"Fuzz Out", "Fuzz Out", {}}}; }
    mm::OpenResult<mm::InputPort> openInput(const mm::DeviceEntry&, mm::InputSink& s) override {
        sink = &s;
        return std::make_unique<FuzzInput>();
    }
    mm::OpenResult<mm::OutputPort> openOutput(const mm::DeviceEntry&) override {
        return std::make_unique<FuzzOutput>();
    }
};

// What the input port raises, checked after the forwarding host has sent it
// on, on channel 6 (index 5).
struct Checks {
    void Short(TObject*, Byte s, Byte f, Byte v) {
        if (!(s & 0x80)) fail("short message without a status byte");
        if ((f & 0x80) || (v & 0x80)) fail("status byte delivered as data");
    }
    void SysEx(TObject*, char* data, int size) {
        if (!data || size < 1 || size > TMidiIn::SysExBufferSize) fail("SysEx buffer size");
    }
};

}  // namespace

// The driver's input, ready to feed; set up once for the whole run.
inline mm::InputSink& FuzzSink() {
    static FuzzDriver* driver = [] {
        auto d = std::make_shared<FuzzDriver>();
        FuzzDriver* raw = d.get();
        mm::installDriver(d);
        static Checks checks;
        static TForwardingHost host;  // lives for the whole run
        host.OnShortSeen = TMidiShortEvent::Bind<&Checks::Short>(&checks);
        host.MidiIn->SetOnSysEx(TMidiSysExEvent::Bind<&Checks::SysEx>(&checks));
        host.Start(5);
        // Closed at exit before the device layer's own statics go, as the
        // window closes its ports before the end of main.
        std::atexit([] { host.Stop(); });
        return raw;
    }();
    return *driver->sink;
}
