// The program's command line, read before any window or display is needed.
// Its own options ask for help, the version or the device lists, or pick the
// MIDI driver; the toolkit's own options (-platform NAME, -style NAME, ...)
// are passed on untouched.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

struct TCommandLine {
    enum class TAction { Run, Help, Version, List };
    TAction Action = TAction::Run;
    std::string Driver;  // empty: chosen at start-up
    // Forwarding without a window, and the choices given for that run only
    // (empty, or 0 for the channel: the stored ones).
    bool Headless = false;
    std::string Input;
    std::string Output;
    int Channel = 0;    // 1 to 16
    std::string Error;  // set when the arguments are not understood
    // The program's name and the toolkit's options, null-terminated, for the
    // application object.
    std::vector<char*> ToolkitArgs;
};

TCommandLine ParseCommandLine(int argc, char** argv);

// Carries out the parsed command line: prints help, version, lists or an
// error and gives the exit code, or installs the driver asked for and gives
// nothing, so the window opens.
std::optional<int> ActOnCommandLine(const TCommandLine& line, std::ostream& out, std::ostream& err);
