// A private JACK server for one test: the dummy backend under a name of its
// own, so it never meets a user's server. Started by the constructor, which
// waits until it answers; always stopped by the destructor.
#pragma once

#include <sys/types.h>
#include <string>

class JackServer {
  public:
    JackServer();
    ~JackServer();
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;

    bool running() const noexcept { return pid_ > 0; }
    const std::string& name() const noexcept { return name_; }
    // Kills the server with `signal` and reaps it.
    void stop(int signal);

  private:
    std::string name_;
    pid_t pid_ = -1;
};
