// The real program run as a process for a test: no display (the offscreen
// platform for the window), its own XDG_CONFIG_HOME, the JACK server the
// test names, and any variables the test adds. Standard error goes to a file
// the test reads while the program runs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

// A variable's value that removes it from the program's environment.
inline constexpr const char* kUnset = "\x01unset";

class ProgramRun {
  public:
    ProgramRun(const std::vector<std::string>& args, const std::map<std::string, std::string>& env);
    ~ProgramRun();  // kills it if still running
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    bool started() const noexcept { return pid_ > 0 || ended_; }
    pid_t pid() const noexcept { return pid_; }
    // The folder the program's per-user store is in: $XDG_CONFIG_HOME.
    const std::filesystem::path& configHome() const noexcept { return config_; }
    std::filesystem::path userStore() const { return config_ / "kestivar/HKEY_CURRENT_USER.reg"; }

    std::string err() const;
    // Waits until standard error holds `text` after position `from` (a
    // loaded machine makes this slower, never makes it fail); gives the
    // position after it, or npos when it ended or stood still without it.
    std::size_t waitErr(const std::string& text, std::size_t from = 0);

    void signal(int signal);
    bool ended();
    // Waits until it ends; its exit code, or 128 + the signal.
    int wait();

  private:
    std::filesystem::path dir_, config_;
    pid_t pid_ = -1;
    bool ended_ = false;
    int status_ = 0;
};

// The per-user store a test writes before the program starts.
void WriteStore(const std::filesystem::path& file, const std::string& values);
std::string ReadText(const std::filesystem::path& file);
