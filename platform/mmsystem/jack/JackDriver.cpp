// The JACK driver's facade: made once for the process, it lists through the
// server thread and opens a port there, then publishes it to the process
// thread's slots.
#include "JackDriver.h"

#include "JackPorts.h"
#include "JackSession.h"
#include "platform/mmsystem/DriverFactory.h"

#include <mutex>

namespace mm {

using namespace jack;

namespace {
constexpr const char* kNoAnswer = "the JACK server did not answer within 2 s";
}  // namespace

std::shared_ptr<JackDriver> JackDriver::connect(bool keepLooking) {
    static std::mutex mutex;
    static std::weak_ptr<JackDriver> current;
    std::lock_guard lock(mutex);
    if (auto d = current.lock()) return d;
    auto d = std::make_shared<JackDriver>(Key{});
    // A server that has not answered within the call limit counts as none.
    if ((!d->core_->firstTried.try_acquire_for(ServerCalls::kLimit) ||
         !d->core_->firstOpened.load()) &&
        !keepLooking)
        return nullptr;
    current = d;
    return d;
}

std::shared_ptr<Driver> makeJackDriver() {
    return JackDriver::connect();
}

std::shared_ptr<Driver> makeWaitingJackDriver() {
    return JackDriver::connect(true);
}

JackDriver::JackDriver(Key) : core_(std::make_shared<Core>()) {}

JackDriver::~JackDriver() {
    core_->quit.store(true);
    core_->calls.post([c = core_.get()] { c->closeSession(); });
    // A server that does not answer keeps the server thread: it ends by
    // itself if the server ever answers, and keeps the core until then.
    // One that never answered the first open, or is stuck now, is not waited
    // for again.
    const bool answering = core_->firstDone.load() && core_->calls.answering();
    core_->calls.stop(answering ? ServerCalls::kLimit : std::chrono::milliseconds(0), core_);
}

ServiceState JackDriver::serviceState() const noexcept {
    if (serverGone()) return core_->sessions() == 0 ? ServiceState::absent : ServiceState::gone;
    if (!core_->calls.answering() || core_->stalled.load()) return ServiceState::notAnswering;
    return ServiceState::ready;
}

bool JackDriver::serverGone() const noexcept {
    return !core_->live.load() || core_->process.gone();
}

bool JackDriver::closingLostClients() const noexcept {
    return core_->process.gone() && core_->clientsOpen.load();
}

std::uint64_t JackDriver::droppedEvents() const noexcept {
    return core_->process.dropped();
}

std::string JackDriver::clientName() const {
    return core_->ownerName();
}

std::vector<DeviceEntry> JackDriver::inputDevices() {
    return core_->calls
        .call<std::vector<DeviceEntry>>([c = core_.get()] { return c->devices(true); })
        .value_or(std::vector<DeviceEntry>{});
}

std::vector<DeviceEntry> JackDriver::outputDevices() {
    return core_->calls
        .call<std::vector<DeviceEntry>>([c = core_.get()] { return c->devices(false); })
        .value_or(std::vector<DeviceEntry>{});
}

OpenResult<InputPort> JackDriver::openInput(const DeviceEntry& listed, InputSink& sink) {
    if (inCycle()) return MMSYSERR_ERROR;  // ports are made outside the process thread
    std::lock_guard lock(core_->slotsMutex);
    std::size_t slot = 0;
    while (slot < kMaxPorts && core_->process.input(slot).load() != nullptr) ++slot;
    if (slot == kMaxPorts) return {MMSYSERR_ALLOCATED, "every one of our 16 input ports is open"};
    Core* c = core_.get();
    const auto made =
        c->calls.call<Core::Made>([c, wanted = listed] { return c->makePort(true, wanted); },
                                  [c](Core::Made& m) {  // made after the caller gave up
                                      if (m.port) c->dropPort(m.port, m.session);
                                  });
    if (!made) return {MMSYSERR_NODRIVER, kNoAnswer};  // the server does not answer
    if (made->error != MMSYSERR_NOERROR) return {made->error, made->reason};
    auto in = std::make_unique<Input>(*c, *made, sink, slot);
    c->process.input(slot).store(in->slot(), std::memory_order_seq_cst);
    return in;
}

OpenResult<OutputPort> JackDriver::openOutput(const DeviceEntry& listed) {
    if (inCycle()) return MMSYSERR_ERROR;
    std::lock_guard lock(core_->slotsMutex);
    OutputState* state = nullptr;
    for (std::size_t i = 0; i < kMaxPorts && !state; ++i)
        if (!core_->process.output(i).inUse.load(std::memory_order_acquire))
            state = &core_->process.output(i);
    if (!state) return {MMSYSERR_ALLOCATED, "every one of our 16 output ports is open"};
    Core* c = core_.get();
    const auto made =
        c->calls.call<Core::Made>([c, wanted = listed] { return c->makePort(false, wanted); },
                                  [c](Core::Made& m) {
                                      if (m.port) c->dropPort(m.port, m.session);
                                  });
    if (!made) return {MMSYSERR_NODRIVER, kNoAnswer};
    if (made->error != MMSYSERR_NOERROR) return {made->error, made->reason};
    // The slot is idle: nothing else touches it until it is made active.
    while (state->shorts.front()) state->shorts.pop();
    for (LongSlot& l : state->longs) l.state.store(kFree, std::memory_order_relaxed);
    state->port = made->port;
    state->session = made->session;
    state->buffer = nullptr;
    state->bufferCycle = 0;
    state->inUse.store(true, std::memory_order_release);
    state->active.store(true, std::memory_order_seq_cst);
    return std::make_unique<Output>(*c, *state);
}

}  // namespace mm