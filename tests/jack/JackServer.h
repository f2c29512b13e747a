// A private JACK server for one test: the dummy backend under a name of its
// own, so it never meets a user's server. Started by the constructor, which
// waits until it answers; always stopped by the destructor.
//
// The names come from a small fixed set, each held by a lock file while in
// use: libjack keeps a server's entry in its registry when the server is
// killed, frees it only when that name is used again, and has room for eight.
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
    // Stops the server (SIGSTOP) and waits until it has stopped: it runs no
    // more cycles. False when it was not running.
    bool pause();
    // Lets a paused server go on (SIGCONT).
    void resume();
    // Starts the server again under the same name after stop(); waits until
    // it answers.
    bool restart();

  private:
    bool launch();

    std::string name_;
    pid_t pid_ = -1;
    int lock_ = -1;  // holds the name against other tests while the server runs
};
