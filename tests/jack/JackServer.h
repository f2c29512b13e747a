// A private JACK server for one test: the dummy backend under a name of its
// own, so it never meets a user's server. Started by the constructor, which
// waits until it answers; always stopped by the destructor.
//
// Which server: jackd2 by default (64 frames); with
// KESTIVAR_TEST_SERVER=pipewire a private `pipewire` daemon (dummy driver,
// 1024 frames, no session manager, no D-Bus, no audio device) in a runtime
// folder of its own, for tests run under PipeWire's
// libjack (`pw-jack`). A library that does not match the server asked for is
// refused, so a run never tests one server while it says the other.
//
// The names come from a small fixed set, each held by a lock file while in
// use: libjack keeps a server's entry in its registry when the server is
// killed, frees it only when that name is used again, and has room for eight.
#pragma once

#include <sys/types.h>
#include <string>
#include <vector>

class JackServer {
  public:
    enum class Kind { jackd, pipewire };
    // The server the tests of this run use, from KESTIVAR_TEST_SERVER.
    static Kind kind();
    static bool onPipeWire() { return kind() == Kind::pipewire; }
    // The program that runs the server, for messages.
    static const char* program();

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
    bool makeRuntime();
    std::vector<std::string> command() const;

    std::string name_;
    std::string runtime_;  // PipeWire: the private runtime folder
    pid_t pid_ = -1;
    int lock_ = -1;  // holds the name against other tests while the server runs
};
