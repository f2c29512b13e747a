// Time and heap allocations per forwarded message, from the driver's notice to
// the driver's send, through the virtual driver. The baseline sends the same
// message straight to the output device from the same thread, so the ratio is
// what the input port, the forwarding rule and the hand-off add.
#include "midi/MidiOut.h"
#include "platform/mmsystem/NullDriver.h"
#include "platform/mmsystem/virtual/VirtualMidiDriver.h"
#include "tests/support/ForwardingHost.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>

namespace {

thread_local std::uint64_t tAllocs = 0;
thread_local std::uint64_t tAllocBytes = 0;

}  // namespace

void* operator new(std::size_t size) {
    ++tAllocs;
    tAllocBytes += size;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

// The forwarding as the window hosts it, started on channel 10.
struct Host : TForwardingHost {
    Host() { Start(9); }
};

struct Setup {
    Setup() {
        drv = mm::VirtualMidiDriver::install();
        mm::setCallObserver(nullptr);  // no call log: measure the path alone
        drv->setRecordSends(false);
        drv->setInputs({"Keys"});
        drv->setOutputs({"Synth"});
    }
    ~Setup() {
        drv->sync();
        mm::installDriver(std::make_shared<mm::NullDriver>());
    }
    std::shared_ptr<mm::VirtualMidiDriver> drv;
};

constexpr std::size_t kBatch = 10000;

// Runs `work` on the driver thread and reports its time, allocations and
// messages sent, per message.
template <class Work>
void measure(benchmark::State& state, Setup& s, Work work) {
    std::uint64_t allocs = 0, bytes = 0, messages = 0;
    for (auto _ : state) {
        std::chrono::nanoseconds elapsed{};
        const std::uint64_t sentBefore = s.drv->sendCount();
        s.drv->post([&] {
            const std::uint64_t a0 = tAllocs, b0 = tAllocBytes;
            const auto t0 = std::chrono::steady_clock::now();
            work();
            elapsed = std::chrono::steady_clock::now() - t0;
            allocs += tAllocs - a0;
            bytes += tAllocBytes - b0;
        });
        s.drv->sync();
        messages += s.drv->sendCount() - sentBefore;
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    }
    const double n = static_cast<double>(state.iterations() * kBatch);
    state.counters["allocs_per_msg"] = static_cast<double>(allocs) / n;
    state.counters["heap_bytes_per_msg"] = static_cast<double>(bytes) / n;
    state.counters["sent_per_msg"] = static_cast<double>(messages) / n;
    state.SetItemsProcessed(static_cast<std::int64_t>(n));
}

void BM_ForwardNoteOn(benchmark::State& state) {
    Setup s;
    Host host;
    const std::uint8_t msg[] = {0x93, 0x3C, 0x64};
    measure(state, s, [&] { s.drv->deliverRepeated(0, msg, sizeof msg, kBatch); });
}

void BM_DropPitchBend(benchmark::State& state) {
    Setup s;
    Host host;
    const std::uint8_t msg[] = {0xE3, 0x00, 0x40};
    measure(state, s, [&] { s.drv->deliverRepeated(0, msg, sizeof msg, kBatch); });
}

void BM_BaselineDirectSend(benchmark::State& state) {
    Setup s;
    TMidiOut out(nullptr);
    out.SetUsing(true);
    measure(state, s, [&] {
        for (std::size_t i = 0; i < kBatch; ++i) out.Put(0x99, 0x3C, 0x64);
    });
}

}  // namespace

BENCHMARK(BM_BaselineDirectSend)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ForwardNoteOn)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DropPitchBend)->UseManualTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
