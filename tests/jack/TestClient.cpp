#include "TestClient.h"

#include "platform/mmsystem/JackCycleOrder.h"

#include <jack/midiport.h>

#include <chrono>
#include <thread>

TestClient::TestClient(const std::string& name, Kind kind) : kind_(kind) {
    jack_status_t status{};
    client_ = jack_client_open(name.c_str(), JackNoStartServer, &status);
    if (!client_) return;
    arrivals_.reserve(1 << 16);
    jack_set_process_callback(client_, &TestClient::processCallback, this);
    port_ = jack_port_register(client_, kind == Player ? "out" : "in", JACK_DEFAULT_MIDI_TYPE,
                               kind == Player ? JackPortIsOutput : JackPortIsInput, 0);
    if (port_ && jack_activate(client_) != 0) port_ = nullptr;
}

TestClient::~TestClient() {
    if (client_) jack_client_close(client_);
}

std::string TestClient::portName() const {
    return port_ ? jack_port_name(port_) : "";
}
std::uint32_t TestClient::bufferSize() const {
    return jack_get_buffer_size(client_);
}

void TestClient::removePort() {
    std::lock_guard lock(mutex_);
    if (port_) jack_port_unregister(client_, port_);
    port_ = nullptr;
}

void TestClient::queue(std::vector<TimedEvent> batch) {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(batch));
}

bool TestClient::waitSent(std::size_t batches) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (sent_.size() >= batches) return true;
        }
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::vector<std::uint32_t> TestClient::sentCycles() {
    std::lock_guard lock(mutex_);
    return sent_;
}

std::uint32_t TestClient::play(std::vector<TimedEvent> batch) {
    std::size_t n = 0;
    {
        std::lock_guard lock(mutex_);
        pending_.push_back(std::move(batch));
        n = sent_.size() + pending_.size();
    }
    if (!waitSent(n)) return 0;
    std::lock_guard lock(mutex_);
    return sent_[n - 1];
}

std::vector<Arrival> TestClient::arrivals() {
    std::lock_guard lock(mutex_);
    return arrivals_;
}

std::size_t TestClient::arrivalCount() {
    std::lock_guard lock(mutex_);
    return arrivals_.size();
}

int TestClient::processCallback(jack_nframes_t nframes, void* arg) {
    mm::jackCycleBegins();
    static_cast<TestClient*>(arg)->process(nframes);
    mm::jackCycleEnds();
    return 0;
}

// Test code: it takes the lock in the process thread, which the driver never does.
void TestClient::process(jack_nframes_t nframes) {
    std::lock_guard lock(mutex_);
    if (!port_) return;
    const jack_nframes_t cycle = jack_last_frame_time(client_);
    void* buf = jack_port_get_buffer(port_, nframes);
    if (kind_ == Player) {
        jack_midi_clear_buffer(buf);
        if (pending_.empty()) return;
        for (const TimedEvent& e : pending_.front()) {
            if (jack_midi_data_t* d = jack_midi_event_reserve(buf, e.frame, e.bytes.size()))
                std::copy(e.bytes.begin(), e.bytes.end(), d);
        }
        pending_.pop_front();
        sent_.push_back(cycle);
        return;
    }
    const jack_nframes_t count = jack_midi_get_event_count(buf);
    for (jack_nframes_t i = 0; i < count; ++i) {
        jack_midi_event_t ev;
        if (jack_midi_event_get(&ev, buf, i) != 0) continue;
        arrivals_.push_back(Arrival{cycle, ev.time, {ev.buffer, ev.buffer + ev.size}});
    }
}
