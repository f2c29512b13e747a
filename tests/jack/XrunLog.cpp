/*
 * Records the current cycle's first frame for each xrun the server reports to one client,
 * appending under a mutex from the notifying thread. This lets the test thread count the xruns or
 * describe them at any time.
 */
#include "XrunLog.h"

#include "platform/mmsystem/jack/Uncancelled.h"

void XrunLog::attach(jack_client_t* client) {
    client_ = client;
    jack_set_xrun_callback(client, &XrunLog::notice, this);
}

int XrunLog::notice(void* arg) {
    // Not cut off by the closing client's pthread_cancel.
    mm::jack::uncancelled([arg]() noexcept {
        auto* self = static_cast<XrunLog*>(arg);
        const jack_nframes_t now = jack_last_frame_time(self->client_);
        std::lock_guard lock(self->mutex_);
        self->frames_.push_back(now);
    });
    return 0;
}

std::size_t XrunLog::count() {
    std::lock_guard lock(mutex_);
    return frames_.size();
}

std::string XrunLog::describe() {
    std::lock_guard lock(mutex_);
    std::string s = std::to_string(frames_.size()) + " xruns";
    // At most ten frames are listed, e.g. "2 xruns told at frames 100, 356".
    for (std::size_t i = 0; i < frames_.size() && i < 10; ++i)
        s += (i == 0 ? " told at frames " : ", ") + std::to_string(frames_[i]);
    return s;
}
