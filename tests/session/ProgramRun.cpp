/*
 * Runs the program as a child process inside a scratch directory under /tmp. The constructor
 * builds the child's environment from the test's own, drops display and session variables, points
 * XDG_CONFIG_HOME at the scratch directory and forces offscreen Qt. It then spawns the child with
 * stdin from /dev/null and stdout and stderr written to the files out and err. err and waitErr
 * read the err file as it grows, ended polls without blocking, and wait reaps with a SIGKILL
 * fallback. The destructor kills and reaps a child still running, then removes the directory.
 */
#include "ProgramRun.h"

#include "tests/support/ProgressWait.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iterator>

extern char** environ;

ProgramRun::ProgramRun(const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env) {
    char dir[] = "/tmp/kestivar-run-XXXXXX";
    // If mkdtemp fails, nothing is spawned, and the destructor has no directory to remove.
    if (!mkdtemp(dir)) return;
    dir_ = dir;
    config_ = dir_ / "config";
    std::filesystem::create_directories(config_);
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        const auto eq = v.find('=');
        if (eq != std::string::npos) vars[v.substr(0, eq)] = v.substr(eq + 1);
    }
    // These are removed so the child reaches neither a display nor a session server unless the
    // test's env gives them back.
    for (const char* gone : {"DISPLAY", "WAYLAND_DISPLAY", "NSM_URL", "QT_QPA_PLATFORM"})
        vars.erase(gone);
    vars["XDG_CONFIG_HOME"] = config_.string();
    vars["QT_QPA_PLATFORM"] = "offscreen";
    for (const auto& [k, v] : env) {
        // The value kUnset removes a variable; any other value overrides or adds it.
        if (v == kUnset)
            vars.erase(k);
        else
            vars[k] = v;
    }
    std::vector<std::string> argv{KESTIVAR_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envs;
    for (const auto& [k, v] : vars) envs.push_back(k + "=" + v);
    std::vector<char*> argp, envp;
    // argp and envp point into the strings held by argv and envs, which stay alive until
    // posix_spawn returns.
    for (std::string& a : argv) argp.push_back(a.data());
    for (std::string& e : envs) envp.push_back(e.data());
    argp.push_back(nullptr);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, (dir_ / "out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, (dir_ / "err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // posix_spawn does no PATH search, so KESTIVAR_PROGRAM must be a usable path; a failed spawn
    // sets pid_ to -1.
    if (posix_spawn(&pid_, argp[0], &files, nullptr, argp.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&files);
}

ProgramRun::~ProgramRun() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

std::string ProgramRun::err() const {
    return ReadText(dir_ / "err");
}

// Returns the offset just past the match, so the next call can continue from there, or npos if the
// program ended or err stopped growing. For example, with err "a ready\n", "ready" and from 0, the
// match is at 2 and the result is 7.
std::size_t ProgramRun::waitErr(const std::string& text, std::size_t from) {
    std::size_t at = std::string::npos;
    testwait::Until(
        [&] {
            const std::string e = err();
            // If from lies beyond the current text, no search is made.
            if (from <= e.size()) at = e.find(text, from);
            return at != std::string::npos || ended();
        },
        [&] { return static_cast<std::uint64_t>(err().size()); });
    return at == std::string::npos ? at : at + text.size();
}

void ProgramRun::signal(int signal) {
    if (pid_ > 0) kill(pid_, signal);
}

bool ProgramRun::ended() {
    // The child is reaped once; pid_ becomes -1 so that later calls keep status_ and return true.
    if (pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == pid_) {
        pid_ = -1;
        ended_ = true;
    }
    return ended_;
}

int ProgramRun::wait() {
    // If the child does not end in time, it is killed and reaped with a blocking waitpid. The
    // result follows shell convention: the exit code, or 128 plus the signal, so SIGTERM gives
    // 143.
    if (!testwait::Until([&] { return ended(); })) signal(SIGKILL);
    if (pid_ > 0) {
        waitpid(pid_, &status_, 0);
        pid_ = -1;
        ended_ = true;
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
}

// Writes a REGEDIT4 header and the key line, then appends values exactly as given; the caller
// supplies the value lines.
void WriteStore(const std::filesystem::path& file, const std::string& values) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Oskerund\\Kestivar]\n"
                        << values;
}

std::string ReadText(const std::filesystem::path& file) {
    std::ifstream f(file);
    // A file that does not exist reads as an empty string.
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}
