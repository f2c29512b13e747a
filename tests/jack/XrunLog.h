// The server's xruns as one client is told of them. On an overloaded machine
// the server runs a cycle late, and when it drops one, every client in the
// chain loses that cycle's events, a direct connection too. A late cycle
// loses nothing; a dropped one shows as a gap in the first frames of the
// cycles a client runs. A test that demands every message excuses only a
// message whose cycle was dropped while the server reported xruns.
#pragma once

#include <jack/jack.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class XrunLog {
  public:
    // Counts the xruns `client` is told of, from now on; call before
    // jack_activate.
    void attach(jack_client_t* client);
    std::size_t count();
    // "N xruns" and the first frames of the cycles running when some were told.
    std::string describe();

  private:
    static int notice(void* arg);

    jack_client_t* client_ = nullptr;
    std::mutex mutex_;
    std::vector<std::uint32_t> frames_;
};
