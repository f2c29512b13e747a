// The JACK server thread's session: the two clients, the listing of the
// ports, the making and dropping of our ports, and the watch on the cycles.
// Every call into the server runs on that thread (ServerCalls); its code is
// in JackSession.cpp.
#pragma once

#include "JackProcess.h"
#include "ServerCalls.h"
#include "platform/mmsystem/MidiDriver.h"

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <semaphore>
#include <set>
#include <string>
#include <vector>

namespace mm {

namespace jack {
// How often a lost server is looked for, and how often the cycles are looked
// at while a port is open.
inline constexpr auto kRetry = std::chrono::milliseconds(1000);
// No cycle for this long while our client is active: the server does not
// answer.
inline constexpr auto kStalled = std::chrono::milliseconds(2000);
using Clock = std::chrono::steady_clock;
}  // namespace jack

// The clients and everything the server thread works on. The driver's ports
// reach the server only through `calls`; the clients are opened, used and
// closed on its thread alone.
struct JackDriver::Core {
    // A port of ours made on the server thread.
    struct Made {
        MMRESULT error = MMSYSERR_ERROR;
        jack_port_t* port = nullptr;
        std::uint64_t session = 0;
        std::string reason;  // of a failure
    };

    Core();

    // --- any thread ---
    // True when the port made in `session` can no longer reach the server.
    bool stale(std::uint64_t session) const noexcept {
        return process.gone() || !live.load() || session_.load() != session;
    }
    // Shutdown callback; may run on the process thread.
    void serverLost() noexcept {
        process.serverShutDown();
        lost.store(true);
        calls.wake();
    }
    void renamed(const char* from, const char* to);
    // A closed port's disconnect and unregister: waited for while the server
    // answers, so that the port has left the graph when a close returns;
    // else left to the server thread.
    void dropLater(jack_port_t* port, std::uint64_t session) {
        auto job = [this, port, session] {
            dropPort(port, session);
            return true;
        };
        if (calls.answering() && !stalled.load())
            (void)calls.call<bool>(job);
        else
            calls.post(job);
    }
    // True when our port made in `session` is no longer connected to its
    // device; asked of the server with the usual limit, and a server that
    // does not answer counts as gone.
    bool portGone(jack_port_t* port, std::uint64_t session) noexcept {
        if (stale(session)) return true;
        try {
            return !calls.call<bool>([this, port, session] { return connected(port, session); })
                        .value_or(false);
        } catch (...) {
            return true;
        }
    }
    std::string ownerName() const {
        std::lock_guard lock(nameMutex_);
        return ownerName_;
    }
    // How many times the clients were opened: 0 while no server ever answered.
    std::uint64_t sessions() const noexcept { return session_.load(); }

    // --- the server thread ---
    std::optional<std::chrono::milliseconds> tend();
    bool openSession();
    void closeSession();
    // The ports others may connect to ours; each one's identity is its full
    // name.
    std::vector<DeviceEntry> devices(bool readable);
    Made makePort(bool input, const DeviceEntry& wanted);
    void dropPort(jack_port_t* port, std::uint64_t session);
    bool connected(jack_port_t* port, std::uint64_t session);

    Process process;
    // Opens and closes choose and free the slots under it; never taken by the
    // process thread.
    std::mutex slotsMutex;
    std::atomic<bool> live{false};         // a server serves the clients
    std::atomic<bool> lost{false};         // it shut down; the clients are not closed yet
    std::atomic<bool> clientsOpen{false};  // from an open of the clients to their close
    std::atomic<bool> stalled{false};      // our client is active and no cycle ran for long
    std::atomic<bool> quit{false};         // the driver is going: open nothing more
    std::atomic<bool> firstDone{false};    // the first open has returned
    std::atomic<bool> firstOpened{false};  // and it opened the clients
    std::binary_semaphore firstTried{0};

  private:
    jack_port_t* registerPort(bool input);
    void watchCycles(jack::Clock::time_point now);
    void setStalled(bool value);
    std::optional<std::chrono::milliseconds> noticeDue(jack::Clock::time_point now);

    // The server thread's own.
    jack_client_t* watch_ = nullptr;  // lists and notices; no process callback
    jack_client_t* owner_ = nullptr;  // owns our ports; active while one is registered
    std::size_t registered_ = 0;
    bool tried_ = false;
    jack::Clock::time_point nextTry_{};
    jack::Clock::time_point lastTend_{};
    std::uint32_t cyclesSeen_ = 0;
    jack::Clock::time_point cyclesMoved_{};
    // When to announce a device change after an open found its device not
    // ready.
    std::optional<jack::Clock::time_point> noticeAt_;
    // When each port that was there but refused the connection last did so.
    std::map<std::string, jack::Clock::time_point> refused_;
    // Our ports whose connection has shown on them at least once.
    std::set<jack_port_t*> shown_;

    std::atomic<std::uint64_t> session_{0};  // counts the clients opened
    mutable std::mutex nameMutex_;
    std::string ownerName_;
    // The names renamed ports had before; taken by the notification thread
    // only for the copy, never across a call into JACK.
    std::mutex formerNamesMutex_;
    std::map<std::string, std::vector<std::string>> formerNames_;

  public:
    // Last: its thread uses everything above and ends first.
    ServerCalls calls;
};

}  // namespace mm
