/*
 * Parses the arguments in one pass into a TCommandLine, then acts on it. Errors, help, version and
 * device listings are printed and give an exit code, while a plain run only installs the requested
 * driver. The program's own options are consumed here. Toolkit options found in kToolkitOptions
 * are copied with their values into ToolkitArgs for the application object, and anything else
 * stops parsing with an error.
 */
#include "CommandLine.h"

#include "midi/MidiIn.h"
#include "midi/MidiOut.h"
#include "platform/mmsystem/DriverFactory.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <ostream>
#include <string_view>

namespace {

// Printed on standard output for --help, and on standard error after every parse error.
constexpr std::string_view kUsage =
    "Usage: kestivar [OPTION]...\n"
    "Pass MIDI from one input device to one output device, moving every Note Off,\n"
    "Note On, Control Change, Program Change and Channel Pressure message onto one\n"
    "chosen channel and dropping everything else.\n"
    "\n"
    "  -h, --help         show this help and exit\n"
    "      --version      show the version and exit\n"
    "      --list         list the MIDI input and output devices as the window\n"
    "                     lists them, with their indexes, and exit\n"
    "      --driver=NAME  use the MIDI driver NAME, jack or alsa, instead of\n"
    "                     choosing one at start-up\n"
    "      --headless     forward without a window, with the stored choices, until\n"
    "                     SIGINT or SIGTERM; each change of the port state is\n"
    "                     one line on standard error\n"
    "      --input=DEVICE\n"
    "                     with --headless: forward from this input, by its name\n"
    "                     or its index in --list, for this run only\n"
    "      --output=DEVICE\n"
    "                     with --headless: the output, the same way\n"
    "      --channel=N    with --headless: send on channel N, 1 to 16, for this\n"
    "                     run only\n"
    "\n"
    "Without --driver, JACK is used when a JACK server answers, else the ALSA\n"
    "sequencer. Qt's own options, such as -platform NAME or -style NAME, are\n"
    "passed on to Qt. With NSM_URL set, the program joins that session manager's\n"
    "session and keeps its choices in the session.\n";

// The toolkit's options that the application object reads itself.
struct ToolkitOption {
    std::string_view name;
    bool value;   // takes the next argument as its value
    bool equals;  // also written as -name=value
};

// Matched by exact name after the dashes are stripped. An entry whose equals is false matches only
// when no '=' appears, so -style=fusion is accepted but -platform=xcb falls through to the
// unknown-option error.
constexpr std::array kToolkitOptions{
    ToolkitOption{"platform", true, false},
    ToolkitOption{"platformpluginpath", true, false},
    ToolkitOption{"platformtheme", true, false},
    ToolkitOption{"plugin", true, false},
    ToolkitOption{"qwindowgeometry", true, false},
    ToolkitOption{"qwindowicon", true, false},
    ToolkitOption{"qwindowtitle", true, false},
    ToolkitOption{"session", true, false},
    ToolkitOption{"style", true, true},
    ToolkitOption{"stylesheet", true, true},
    ToolkitOption{"display", true, false},
    ToolkitOption{"geometry", true, false},
    ToolkitOption{"title", true, false},
    ToolkitOption{"icon", true, false},
    ToolkitOption{"name", true, false},
    ToolkitOption{"visual", true, false},
    ToolkitOption{"qmljsdebugger", false, true},
    ToolkitOption{"reverse", false, false},
    ToolkitOption{"widgetcount", false, false},
    ToolkitOption{"sync", false, false},
    ToolkitOption{"nograb", false, false},
    ToolkitOption{"dograb", false, false},
    ToolkitOption{"testability", false, false},
};

// The toolkit reads "--name" as "-name".
const ToolkitOption* FindToolkitOption(std::string_view arg, bool& withEquals) {
    // A lone "-" and any argument without a leading dash never match.
    if (arg.size() < 2 || arg[0] != '-') return nullptr;
    // Both "-style" and "--style" reduce to "style"; "---style" leaves "-style", which matches no
    // entry.
    arg.remove_prefix(arg.starts_with("--") ? 2 : 1);
    const auto eq = arg.find('=');
    // The caller reads this to decide whether the value is already inside the argument or is the
    // next one.
    withEquals = eq != std::string_view::npos;
    const std::string_view name = arg.substr(0, eq);
    for (const ToolkitOption& o : kToolkitOptions)
        if (o.name == name && (!withEquals || o.equals)) return &o;
    return nullptr;
}

// --input, --output or --channel, alone or with "=value".
std::optional<std::string_view> ChoiceOption(std::string_view arg) {
    // Matches the bare name or the name followed directly by '=', so "--inputs" or "--input-x" are
    // not taken as --input.
    for (std::string_view name : {"--input", "--output", "--channel"})
        if (arg == name ||
            (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '='))
            return name;
    return std::nullopt;
}

// 1 to 16, or 0 when the text is not such a number.
int ChannelNumber(std::string_view text) {
    int n = 0;
    for (char c : text) {
        // The n > 16 test stops long digit strings before they can overflow. For example, "170"
        // gives 0, because n is already 17 at the last digit, while "016" reads as 16.
        if (c < '0' || c > '9' || n > 16) return 0;
        n = n * 10 + (c - '0');
    }
    return n >= 1 && n <= 16 ? n : 0;
}

bool KnownDriver(std::string_view name) {
    // Only the names the driver factory reports are accepted, compared exactly, so letter case
    // matters.
    const auto names = mm::driverNames();
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::string Lower(std::string s) {
    // The cast through unsigned char keeps tolower away from negative values, which are undefined
    // for it.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

void PrintDevices(std::ostream& out, const char* heading, const std::vector<std::string>& names,
                  int max) {
    out << heading << ":\n";
    // Lists are cut at max entries, so no index printed here exceeds the class's MaxDevices - 1.
    const int n = std::min(static_cast<int>(names.size()), max);
    if (n == 0) out << "   (none)\n";
    // Indexes below 10 get one extra space, so names line up for one- and two-digit indexes.
    for (int i = 0; i < n; ++i) out << (i < 10 ? "   " : "  ") << i << "  " << names[i] << "\n";
}

}  // namespace

TCommandLine ParseCommandLine(int argc, char** argv) {
    TCommandLine line;
    // argv[0] leads ToolkitArgs as the program name the toolkit expects; with argc 0 the list
    // starts with a null.
    line.ToolkitArgs.push_back(argc > 0 ? argv[0] : nullptr);
    // These are kept as flags rather than set on Action at once, so --help wins over --version and
    // --list whatever order they come in.
    bool help = false, version = false, list = false;
    // The loop stops at the first error, so only the first problem is reported and later arguments
    // are never read.
    for (int i = 1; i < argc && line.Error.empty(); ++i) {
        const std::string_view arg = argv[i];
        bool withEquals = false;
        if (arg == "-h" || arg == "--help") {
            help = true;
        } else if (arg == "--version") {
            version = true;
        } else if (arg == "--list") {
            list = true;
        } else if (arg == "--driver" || arg.starts_with("--driver=")) {
            std::string_view value;
            if (arg == "--driver") {
                // The next argument is taken as the value even if it starts with a dash, so
                // "--driver --help" asks for a driver named "--help".
                if (i + 1 >= argc) {
                    line.Error = "option '--driver' needs a value: jack or alsa";
                    break;
                }
                value = argv[++i];
            } else {
                // sizeof counts the literal's terminating zero, hence the - 1. The value starts
                // after the nine characters of "--driver=".
                value = arg.substr(sizeof "--driver=" - 1);
            }
            if (!KnownDriver(value))
                line.Error = "unknown driver '" + std::string(value) + "': use jack or alsa";
            else
                line.Driver = value;
        } else if (arg == "--headless") {
            line.Headless = true;
        } else if (const auto choice = ChoiceOption(arg)) {
            std::string_view value;
            // Only a missing '=' makes the next argument the value. "--channel=" gives an empty
            // value, which is refused below.
            if (arg.find('=') == std::string_view::npos) {
                if (i + 1 >= argc) {
                    line.Error = "option '" + std::string(arg) + "' needs a value";
                    break;
                }
                value = argv[++i];
            } else {
                value = arg.substr(arg.find('=') + 1);
            }
            // Empty values are refused, so an empty Input or Output always means the option was
            // not given.
            if (value.empty()) {
                line.Error = "option '" + std::string(*choice) + "' needs a value";
            } else if (*choice == "--input") {
                line.Input = value;
            } else if (*choice == "--output") {
                line.Output = value;
            } else if (const int n = ChannelNumber(value); n > 0) {
                line.Channel = n;
            } else {
                line.Error = "channel '" + std::string(value) + "': use 1 to 16";
            }
        } else if (arg.starts_with("--help=") || arg.starts_with("--version=") ||
                   arg.starts_with("--list=") || arg.starts_with("--headless=")) {
            line.Error =
                "option '" + std::string(arg.substr(0, arg.find('='))) + "' takes no value";
        } else if (const ToolkitOption* o = FindToolkitOption(arg, withEquals)) {
            // The option is kept as written, with one or two dashes. Only a separate value is
            // taken from the following argument.
            line.ToolkitArgs.push_back(argv[i]);
            if (o->value && !withEquals) {
                if (i + 1 >= argc) {
                    line.Error = "option '" + std::string(arg) + "' needs a value";
                    break;
                }
                line.ToolkitArgs.push_back(argv[++i]);
            }
        } else if (arg.starts_with("-")) {
            line.Error = "unknown option '" + std::string(arg) + "'";
        } else {
            line.Error = "unexpected argument '" + std::string(arg) + "'";
        }
    }
    // The closing null makes ToolkitArgs an argv-style array, and its size minus one is the
    // argument count.
    line.ToolkitArgs.push_back(nullptr);
    // Help and version skip this check, so they still print alongside headless-only options.
    // --list does not skip it, so "--list --input=x" is an error.
    if (line.Error.empty() && !line.Headless && !help && !version &&
        (!line.Input.empty() || !line.Output.empty() || line.Channel != 0))
        line.Error = "--input, --output and --channel go with --headless";
    // The order of precedence is help, then version, then list; otherwise Action stays Run.
    if (help)
        line.Action = TCommandLine::TAction::Help;
    else if (version)
        line.Action = TCommandLine::TAction::Version;
    else if (list)
        line.Action = TCommandLine::TAction::List;
    return line;
}

std::optional<int> ActOnCommandLine(const TCommandLine& line, std::ostream& out,
                                    std::ostream& err) {
    using TAction = TCommandLine::TAction;
    // Usage errors exit with 2, and the message is followed by the full usage text.
    if (!line.Error.empty()) {
        err << "kestivar: " << line.Error << "\n" << kUsage;
        return 2;
    }
    switch (line.Action) {
        case TAction::Help:
            out << kUsage;
            return 0;
        case TAction::Version:
            out << "kestivar " KESTIVAR_VERSION "\n";
            return 0;
        case TAction::List:
        case TAction::Run:
            break;
    }
    // The driver stays null when no --driver was given. A run then leaves the choice to start-up,
    // and a listing asks makeSystemDriver for one.
    std::shared_ptr<mm::Driver> driver;
    if (!line.Driver.empty()) {
        std::string why;
        driver = mm::makeDriverNamed(line.Driver, why);
        if (!driver) {
            err << "kestivar: cannot use the " << line.Driver << " driver: " << why << "\n";
            return 1;
        }
    }
    // Nothing is printed for a run. Returning no code tells the caller to go on.
    if (line.Action == TAction::Run) {
        if (driver) mm::installDriver(driver);
        return std::nullopt;
    }
    if (!driver) driver = mm::makeSystemDriver();
    // The name is lowered before the comparison, so "none" matches in any letter case. Finding no
    // backend still exits with 0.
    const std::string name = Lower(driver->name());
    if (name == "none") {
        out << "No MIDI backend: neither a JACK server nor the ALSA sequencer answers.\n";
        return 0;
    }
    out << "MIDI driver: " << name << "\n";
    // The input-thread line appears only when the driver reports a non-empty policy.
    if (const std::string policy = driver->inputThreadPolicy(); !policy.empty())
        out << "Input thread: " << policy << "\n";
    PrintDevices(out, "Input devices", driver->inputNames(), TMidiIn::MaxDevices);
    PrintDevices(out, "Output devices", driver->outputNames(), TMidiOut::MaxDevices);
    return 0;
}
