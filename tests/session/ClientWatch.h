// Every client that registers on a JACK server from the moment this one is
// active, by name, in order.
#pragma once

#include <jack/jack.h>

#include <mutex>
#include <string>
#include <vector>

// Opens a client of its own and never starts a server. The registration callback runs on a JACK
// thread, so names_ is guarded by mutex_ and names() returns a copy. Only registrations are
// recorded; clients that leave are ignored.
class ClientWatch {
  public:
    ClientWatch() {
        jack_status_t status{};
        client_ = jack_client_open("session-watch", JackNoStartServer, &status);
        // If the open fails, ok() is false and nothing is ever recorded.
        if (!client_) return;
        jack_set_client_registration_callback(
            client_,
            [](const char* name, int registered, void* arg) {
                auto* self = static_cast<ClientWatch*>(arg);
                std::lock_guard lock(self->mutex_);
                if (registered) self->names_.emplace_back(name);
            },
            this);
        // The callback is set before activation so that no registration after activation is
        // missed; a failed activation closes the client and leaves ok() false.
        if (jack_activate(client_) != 0) {
            jack_client_close(client_);
            client_ = nullptr;
        }
    }
    ~ClientWatch() {
        if (client_) jack_client_close(client_);
    }
    ClientWatch(const ClientWatch&) = delete;
    ClientWatch& operator=(const ClientWatch&) = delete;

    bool ok() const noexcept { return client_ != nullptr; }
    std::vector<std::string> names() {
        std::lock_guard lock(mutex_);
        return names_;
    }

  private:
    jack_client_t* client_ = nullptr;
    std::mutex mutex_;
    std::vector<std::string> names_;
};
