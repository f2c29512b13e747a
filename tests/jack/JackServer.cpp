#include "JackServer.h"

#include "tests/support/ProgressWait.h"

#include <jack/jack.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

namespace {

void quiet(const char*) {}

bool answers(const std::string& name) {
    jack_set_error_function(quiet);  // "cannot connect" until it is up
    jack_set_info_function(quiet);
    jack_status_t status{};
    jack_client_t* c =
        jack_client_open("probe", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                         &status, name.c_str());
    if (!c) return false;
    jack_client_close(c);
    return true;
}

}  // namespace

JackServer::JackServer() {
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
        if (launch()) return;
        close(lock_);
        lock_ = -1;
    }
}

bool JackServer::launch() {
    // Our own clients find this server through the environment.
    setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
    // Synchronous mode and a lenient client timeout keep the clients' order
    // within a cycle on a loaded machine without real-time scheduling.
    std::vector<std::string> args = {"jackd", "-n",   name_, "--no-realtime", "--sync",
                                     "-t",    "5000", "-d",  "dummy",         "-r",
                                     "48000", "-p",   "64"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the test
        if (getppid() != parent) _exit(127);
        const int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, 0);
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        execvp("jackd", argv.data());
        _exit(127);
    }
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
