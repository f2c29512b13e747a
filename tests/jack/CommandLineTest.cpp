// The program's command line, run as a user runs it: no display, with and
// without a JACK server. Each row: the arguments, what the output holds, the
// exit code.
#include "JackFixture.h"

#include "app/VersionInfo.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

extern char** environ;

namespace {

struct Outcome {
    int code = -1;  // exit code, or 128 + signal
    std::string out, err;
};

std::string ReadAll(const std::string& path) {
    std::ifstream f(path);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool SequencerHere() {
    return std::filesystem::exists("/dev/snd/seq");
}

// Starts the program with `args`, no display, and JACK_DEFAULT_SERVER set to
// `server`; its output goes to files of the test's own.
class Program {
  public:
    Program(const std::vector<std::string>& args, const std::string& server) {
        char dir[] = "/tmp/kestivar-cli-XXXXXX";
        if (!mkdtemp(dir)) return;
        dir_ = dir;
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string_view v = *e;
            if (v.starts_with("DISPLAY=") || v.starts_with("WAYLAND_DISPLAY=") ||
                v.starts_with("QT_QPA_PLATFORM=") || v.starts_with("JACK_DEFAULT_SERVER="))
                continue;
            env.emplace_back(v);
        }
        env.push_back("JACK_DEFAULT_SERVER=" + server);
        env.push_back("XDG_CONFIG_HOME=" + dir_);
        std::vector<std::string> argv{KESTIVAR_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> argp, envp;
        for (std::string& a : argv) argp.push_back(a.data());
        for (std::string& e : env) envp.push_back(e.data());
        argp.push_back(nullptr);
        envp.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&files, 1, (dir_ + "/out").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&files, 2, (dir_ + "/err").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&pid_, argp[0], &files, nullptr, argp.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&files);
    }
    ~Program() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    bool started() const noexcept { return pid_ > 0; }
    // True once it has ended.
    bool ended() {
        if (pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == pid_) pid_ = 0;
        return pid_ == 0;
    }
    void signal(int signal) {
        if (pid_ > 0) kill(pid_, signal);
    }
    // Waits until it ends (at most 60 s, then kills it) and gives its outcome.
    Outcome wait() {
        if (!testwait::Until([&] { return ended(); }, {}, std::chrono::seconds(60)))
            signal(SIGKILL);
        if (pid_ > 0) waitpid(pid_, &status_, 0);
        pid_ = 0;
        Outcome o;
        o.code = WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
        o.out = ReadAll(dir_ + "/out");
        o.err = ReadAll(dir_ + "/err");
        return o;
    }

  private:
    std::string dir_;
    pid_t pid_ = -1;
    int status_ = 0;
};

Outcome RunProgram(const std::vector<std::string>& args, const std::string& server) {
    Program p(args, server);
    EXPECT_TRUE(p.started());
    return p.wait();
}

std::string Joined(const std::vector<std::string>& args) {
    std::string s;
    for (const std::string& a : args) s += (s.empty() ? "" : " ") + a;
    return s;
}

struct Row {
    std::vector<std::string> args;
    std::string out;  // stdout holds this
    std::string err;  // stderr holds this
    int code;
};

// Checks each row; a refused command line says one line, then the usage.
void Check(const std::vector<Row>& rows, const std::string& server) {
    const Outcome help = RunProgram({"--help"}, server);
    ASSERT_EQ(help.code, 0);
    for (const Row& r : rows) {
        SCOPED_TRACE(Joined(r.args));
        const Outcome o = RunProgram(r.args, server);
        EXPECT_EQ(o.code, r.code);
        EXPECT_NE(o.out.find(r.out), std::string::npos) << "stdout:\n" << o.out;
        EXPECT_NE(o.err.find(r.err), std::string::npos) << "stderr:\n" << o.err;
        if (r.code == 2) {
            EXPECT_EQ(o.out, "");
            ASSERT_TRUE(o.err.starts_with("kestivar: ")) << o.err;
            EXPECT_EQ(o.err.substr(o.err.find('\n') + 1), help.out);
        } else if (r.code == 0) {
            EXPECT_EQ(o.err, "");
        } else {  // one line saying why
            EXPECT_EQ(o.out, "");
            EXPECT_TRUE(o.err.starts_with("kestivar: ") && o.err.find('\n') == o.err.size() - 1)
                << o.err;
        }
    }
}

// The lines of a --list section: "Input devices:" or "Output devices:".
std::vector<std::string> Section(const std::string& out, const std::string& heading) {
    std::vector<std::string> lines;
    std::istringstream in(out.substr(out.find(heading + ":\n") + heading.size() + 2));
    for (std::string line; std::getline(in, line) && line.starts_with(" ");) lines.push_back(line);
    return lines;
}

}  // namespace

TEST(CommandLine, WithoutAJackServer) {
    const std::string none = "kestivar-test-none";  // a name no test server uses
    // The version the build carries is the version block's product version.
    std::string product;
    for (const TVersionString& s : ProgramVersionInfo().Strings)
        if (s.Key == "ProductVersion") product = s.Value;
    ASSERT_EQ(product, KESTIVAR_VERSION ".0");

    const std::string listed =
        SequencerHere() ? "MIDI driver: alsa\n" : "No MIDI backend: neither a JACK server";
    std::vector<Row> rows = {
        {{"--help"}, "Usage: kestivar [OPTION]...\n", "", 0},
        {{"-h"}, "--driver=NAME", "", 0},
        {{"--version"}, "kestivar " KESTIVAR_VERSION "\n", "", 0},
        // Qt's own options pass, with their values.
        {{"-platform", "offscreen", "--version"}, "kestivar " KESTIVAR_VERSION "\n", "", 0},
        {{"--style=fusion", "-reverse", "--version"}, "kestivar ", "", 0},
        {{"--list"}, listed, "", 0},
        {{"--driver=jack"}, "", "kestivar: cannot use the jack driver: no JACK server answers", 1},
        {{"--list", "--driver", "jack"}, "", "no JACK server answers (server \"" + none + "\")", 1},
        {{"--driver=midi"}, "", "kestivar: unknown driver 'midi': use jack or alsa\n", 2},
        {{"--driver="}, "", "unknown driver ''", 2},
        {{"--driver"}, "", "option '--driver' needs a value", 2},
        {{"--bogus"}, "", "kestivar: unknown option '--bogus'\n", 2},
        {{"-version"}, "", "unknown option '-version'", 2},
        {{"--version=2"}, "", "option '--version' takes no value", 2},
        {{"-platform"}, "", "option '-platform' needs a value", 2},
        {{"song.mid"}, "", "unexpected argument 'song.mid'", 2},
        {{"--help", "--bogus"}, "", "unknown option '--bogus'", 2},
    };
    if (SequencerHere())
        rows.push_back({{"--list", "--driver=alsa"}, "MIDI driver: alsa\n", "", 0});
    else
        rows.push_back({{"--list", "--driver=alsa"},
                        "",
                        "kestivar: cannot use the alsa driver: the ALSA sequencer does not open",
                        1});
    Check(rows, none);
}

class CommandLineJack : public JackTest {};

TEST_F(CommandLineJack, ListsWhatTheWindowListsWithFullNames) {
    // A port whose name is longer than the window's 31 bytes, then 13 more
    // inputs: 15 in all, more than the window's 12.
    const std::string longName = "a-port-name-longer-than-a-device-name-field";
    jack_status_t status{};
    jack_client_t* extra = jack_client_open("cli-extra", JackNoStartServer, &status);
    ASSERT_TRUE(extra);
    ASSERT_TRUE(
        jack_port_register(extra, longName.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0));
    ASSERT_EQ(jack_activate(extra), 0);
    TestClient many("cli-player", TestClient::Player, 13);
    ASSERT_TRUE(many.ok());

    // What the window lists, through the same driver.
    TMidiIn in(nullptr);
    TMidiOut out(nullptr);
    ASSERT_EQ(driver->inputNames().size(), 15u);
    ASSERT_EQ(in.NumDevs(), 12);

    const std::string name = server->name();
    std::vector<Row> rows = {{{"--list"}, "MIDI driver: jack\n", "", 0},
                             {{"--driver=jack", "--list"}, "MIDI driver: jack\n", "", 0},
                             {{"--driver=midi", "--list"}, "", "unknown driver 'midi'", 2}};
    // The driver asked for is the one used, though a JACK server answers.
    if (SequencerHere())
        rows.push_back({{"--driver=alsa", "--list"}, "MIDI driver: alsa\n", "", 0});
    else
        rows.push_back({{"--driver=alsa"}, "", "cannot use the alsa driver", 1});
    Check(rows, name);

    const Outcome o = RunProgram({"--list"}, name);
    const std::vector<std::string> inputs = Section(o.out, "Input devices");
    const std::vector<std::string> outputs = Section(o.out, "Output devices");
    ASSERT_EQ(inputs.size(), 12u) << o.out;
    ASSERT_EQ(outputs.size(), static_cast<std::size_t>(out.NumDevs())) << o.out;
    bool longSeen = false;
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(inputs[static_cast<std::size_t>(i)]);
        // "   3  name": the index the lists use, then the whole name, which
        // the window's entry begins with.
        std::istringstream line(inputs[static_cast<std::size_t>(i)]);
        int index = -1;
        std::string full;
        line >> index >> full;
        EXPECT_EQ(index, i);
        EXPECT_TRUE(full.starts_with(in.FDevCaps[i].szPname)) << in.FDevCaps[i].szPname;
        if (full == longName) {
            longSeen = true;
            EXPECT_EQ(std::string(in.FDevCaps[i].szPname), longName.substr(0, 31));
        }
    }
    EXPECT_TRUE(longSeen) << o.out;
    for (std::size_t i = 0; i < outputs.size(); ++i)
        EXPECT_NE(outputs[i].find(out.FDevCaps[i].szPname), std::string::npos) << outputs[i];
    jack_client_close(extra);
}

namespace {
// Tells when a client whose name begins with "Kestivar" appears.
void OnClient(const char* name, int registered, void* arg) {
    if (registered && std::string_view(name).starts_with("Kestivar"))
        static_cast<std::atomic<bool>*>(arg)->store(true);
}
}  // namespace

TEST(CommandLineWindow, QtsPlatformOptionOpensTheWindowWithoutADisplayOnTheDriverAskedFor) {
    JackServer server;
    ASSERT_TRUE(server.running());
    jack_status_t status{};
    jack_client_t* watcher = jack_client_open("cli-watcher", JackNoStartServer, &status);
    ASSERT_TRUE(watcher);
    std::atomic<bool> appeared{false};
    jack_set_client_registration_callback(watcher, OnClient, &appeared);
    ASSERT_EQ(jack_activate(watcher), 0);

    Program p({"-platform", "offscreen", "--driver=jack"}, server.name());
    ASSERT_TRUE(p.started());
    // The window's ports list the devices once the window exists: our client
    // appears on the server; a refusal would end the program first.
    EXPECT_TRUE(testwait::Until([&] { return appeared.load() || p.ended(); }, {},
                                std::chrono::seconds(60)));
    EXPECT_TRUE(appeared.load());
    p.signal(SIGTERM);
    const Outcome o = p.wait();
    EXPECT_EQ(o.err.find("no display"), std::string::npos) << o.err;
    jack_client_close(watcher);
}

// A server that has stopped (SIGSTOP) counts as none once the call limit has
// passed: the program goes on to the next backend, or says why it has no
// JACK, and exits as usual with a thread of its driver left in libjack.
TEST_F(CommandLineJack, AStoppedServerCountsAsNoneWithinTheCallLimit) {
    mm::installDriver(std::make_shared<mm::NullDriver>());
    driver.reset();
    ASSERT_TRUE(server->pause());
    const std::string listed =
        SequencerHere() ? "MIDI driver: alsa\n" : "No MIDI backend: neither a JACK server";
    const std::vector<Row> rows = {
        {{"--list"}, listed, "", 0},
        {{"--list", "--driver=jack"},
         "",
         "kestivar: cannot use the jack driver: no JACK server",
         1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(Joined(r.args));
        const auto start = std::chrono::steady_clock::now();
        const Outcome o = RunProgram(r.args, server->name());
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        std::printf("[ measured ] %s on a stopped server: %.0f ms\n", Joined(r.args).c_str(), ms);
        EXPECT_EQ(o.code, r.code) << o.err;
        EXPECT_NE(o.out.find(r.out), std::string::npos) << o.out;
        EXPECT_NE(o.err.find(r.err), std::string::npos) << o.err;
        EXPECT_LT(ms, 2000.0 + 2000.0) << "more than the call limit and a start-up";
    }
    // Continued after its would-be clients went away, the server is slow to
    // answer again; it has done its part.
    server->stop(SIGKILL);
    player.reset();
    recorder.reset();
}
