#include "JackServer.h"

#include "tests/support/ProgressWait.h"

#include <jack/jack.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <utility>

namespace {

void quiet(const char*) {}

// Runs a program with its output silenced (standard output to `out` when
// given), in a child that never outlives the test.
pid_t spawn(std::vector<std::string> args, int out = -1) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        const int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, 0);
            dup2(out >= 0 ? out : devnull, 1);
            dup2(devnull, 2);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Asked from a child process (jack_wait, which the same libjack serves): a
// client opened and closed here would share libjack's per-process state with
// the clients of the test, and jackd2's libjack can leave a lock of that state
// held for good when it ends a closing client's threads.
bool answers(const std::string& name) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    const pid_t pid = spawn({"jack_wait", "-s", name, "-c"}, out[1]);
    close(out[1]);
    std::string said;
    if (pid > 0) {
        // A server that takes the connection and never answers does not
        // answer, nor does a child that never gets as far: it is ended after
        // 3 s.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        pollfd ready{out[0], POLLIN, 0};
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) {
                kill(pid, SIGKILL);
                break;
            }
            if (poll(&ready, 1, static_cast<int>(left)) <= 0) continue;
            char buffer[64];
            const ssize_t n = read(out[0], buffer, sizeof buffer);
            if (n <= 0) break;
            said.append(buffer, static_cast<std::size_t>(n));
        }
        waitpid(pid, nullptr, 0);
    }
    close(out[0]);
    return said.rfind("running", 0) == 0;  // "not running" otherwise
}

// Whether the libjack this process uses is PipeWire's.
bool pipeWireLibrary() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&jack_client_open), &info) == 0 || !info.dli_fname)
        return false;
    return std::strstr(info.dli_fname, "pipewire") != nullptr;
}

}  // namespace

JackServer::Kind JackServer::kind() {
    const char* k = std::getenv("KESTIVAR_TEST_SERVER");
    return k && std::strcmp(k, "pipewire") == 0 ? Kind::pipewire : Kind::jackd;
}

const char* JackServer::program() {
    return kind() == Kind::pipewire ? "pipewire" : "jackd";
}

JackServer::JackServer() {
    if (pipeWireLibrary() != onPipeWire()) {
        std::fprintf(stderr, "the libjack loaded is %s's, but KESTIVAR_TEST_SERVER asks for %s\n",
                     pipeWireLibrary() ? "PipeWire" : "jackd2", program());
        return;
    }
    setenv("JACK_NO_START_SERVER", "1", 1);
    setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);  // no dbus device reservation
    for (int k = 0; k < 7 && pid_ <= 0; ++k) {
        const std::string lockPath = "/tmp/kestivar-jack-test-" + std::to_string(k) + ".lock";
        lock_ = open(lockPath.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        if (lock_ < 0) continue;
        if (flock(lock_, LOCK_EX | LOCK_NB) != 0) {  // another test's server
            close(lock_);
            lock_ = -1;
            continue;
        }
        name_ = "kestivar-test-" + std::to_string(k);
        if ((!onPipeWire() || makeRuntime()) && launch()) return;
        close(lock_);
        lock_ = -1;
    }
}

// PipeWire: a private runtime folder holds the daemon's socket and its
// configuration; the clients of this process find it through the
// environment, the server's name naming the socket.
bool JackServer::makeRuntime() {
    char dir[] = "/tmp/kestivar-pipewire-XXXXXX";
    if (!mkdtemp(dir)) return false;
    runtime_ = dir;
    // The daemon's configuration (tests/jack/pipewire-server.conf, shared with
    // the scripts) under this server's name, at 1024 frames: PipeWire's driver
    // never waits for a late client (jackd2's --sync and client timeout have no
    // counterpart), and at 64 frames a loaded machine without real-time
    // scheduling loses cycles, a direct link's too, with no xrun told.
    std::ifstream in(KESTIVAR_PIPEWIRE_CONF);
    std::string conf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (auto [mark, value] : {std::pair<std::string, std::string>{"@NAME@", name_},
                               std::pair<std::string, std::string>{"@QUANTUM@", "1024"}}) {
        std::size_t at = conf.find(mark);
        if (at == std::string::npos) return false;  // not the configuration expected
        for (; at != std::string::npos; at = conf.find(mark, at + value.size()))
            conf.replace(at, mark.size(), value);
    }
    std::ofstream(runtime_ + "/server.conf") << conf;
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    setenv("PIPEWIRE_RUNTIME_DIR", runtime_.c_str(), 1);
    setenv("PIPEWIRE_REMOTE", name_.c_str(), 1);
    unsetenv("PIPEWIRE_CONFIG_DIR");
    return true;
}

std::vector<std::string> JackServer::command() const {
    if (onPipeWire()) return {"pipewire", "-c", runtime_ + "/server.conf"};
    // Synchronous mode and a lenient client timeout keep the clients' order
    // within a cycle on a loaded machine without real-time scheduling.
    return {"jackd", "-n",    name_, "--no-realtime", "--sync", "-t", "5000",
            "-d",    "dummy", "-r",  "48000",         "-p",     "64"};
}

bool JackServer::launch() {
    jack_set_error_function(quiet);  // the test's own clients' words are not wanted
    jack_set_info_function(quiet);
    // Our own clients find this server through the environment.
    setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
    const pid_t pid = spawn(command());
    if (pid < 0) return false;
    pid_ = pid;
    // Until it answers, or has exited; the machine may be slow to start it.
    bool exited = false;
    const bool up = testwait::Until(
        [&] {
            int status = 0;
            exited = exited || waitpid(pid_, &status, WNOHANG) == pid_;
            return exited || answers(name_);
        },
        {}, testwait::kStall, [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
    if (up && !exited) return true;
    if (exited)
        pid_ = -1;
    else
        stop(SIGKILL);
    return false;
}

JackServer::~JackServer() {
    if (pid_ > 0) stop(SIGTERM);
    if (!runtime_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(runtime_, ignored);
    }
    if (lock_ >= 0) close(lock_);
}

bool JackServer::pause() {
    if (pid_ <= 0 || kill(pid_, SIGSTOP) != 0) return false;
    int status = 0;
    return waitpid(pid_, &status, WUNTRACED) == pid_ && WIFSTOPPED(status);
}

void JackServer::resume() {
    if (pid_ > 0) kill(pid_, SIGCONT);
}

bool JackServer::restart() {
    return pid_ <= 0 && lock_ >= 0 && launch();
}

void JackServer::stop(int signal) {
    if (pid_ <= 0) return;
    kill(pid_, signal);
    kill(pid_, SIGCONT);  // a paused server takes the signal too
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
}
