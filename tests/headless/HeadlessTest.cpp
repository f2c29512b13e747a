// The real program without a window on a private JACK server, DISPLAY and
// the Qt platform unset: forwarding with the command line's or the stored
// choices, a device that goes and comes back, the server restarted, the quit
// signals, and the same under a session server.
#include "tests/session/NsmServer.h"
#include "tests/session/ProgramRun.h"

#include "JackServer.h"
#include "TestClient.h"
#include "tests/support/ProgressWait.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Every Run merges these values into its env, and map insert keeps any key the caller already set.
const std::map<std::string, std::string> kNoDisplay = {
    {"DISPLAY", kUnset}, {"WAYLAND_DISPLAY", kUnset}, {"QT_QPA_PLATFORM", kUnset}};

// Each test gets its own JACK server and one player and one recorder client on it.
class HeadlessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server = std::make_unique<JackServer>();
        ASSERT_TRUE(server->running()) << "jackd did not start";
        MakeClients();
    }
    void TearDown() override {
        // The program is ended first, then the clients, and the server they all use goes last.
        program.reset();
        player.reset();
        recorder.reset();
        server.reset();
    }
    // Also called after a server restart, because the old clients died with the old server.
    void MakeClients() {
        player = std::make_unique<TestClient>("player", TestClient::Player);
        recorder = std::make_unique<TestClient>("recorder", TestClient::Recorder);
        ASSERT_TRUE(player->ok() && recorder->ok());
    }

    // --headless is always prepended, and JACK_DEFAULT_SERVER points the program at this test's
    // server. Any earlier run is ended before the new one starts. A non-empty store is written to
    // the path the new run reports.
    void Run(const std::vector<std::string>& args, std::map<std::string, std::string> env = {},
             const std::string& store = {}) {
        env.insert(kNoDisplay.begin(), kNoDisplay.end());
        env["JACK_DEFAULT_SERVER"] = server->name();
        std::vector<std::string> all{"--headless"};
        all.insert(all.end(), args.begin(), args.end());
        program.reset();
        program = std::make_unique<ProgramRun>(all, env);
        if (!store.empty()) WriteStore(program->userStore(), store);
    }

    // Until the state line `state` follows position `at`, then until both
    // connections are on the server: the route is open.
    void WaitOpened(std::size_t& at, const std::string& client = "Kestivar") {
        // `at` moves to what waitErr returns, so the next wait looks past this line. npos means
        // the line never came.
        at = program->waitErr("kestivar: I/O Status: opened\n", at);
        ASSERT_NE(at, std::string::npos) << program->err();
        ASSERT_TRUE(player->waitConnected(client + ":in"));
        ASSERT_TRUE(recorder->waitConnected(client + ":out"));
    }

    // Plays `bytes` and gives what arrived, played again only while a
    // cycle the server dropped explains an empty arrival.
    std::vector<std::uint8_t> Through(std::vector<std::uint8_t> bytes, bool expectSome = true) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            // Counted before playing, so only an arrival from this attempt counts.
            const std::size_t before = recorder->arrivalCount();
            const std::uint32_t cycle = player->play({{0, bytes}});
            if (!recorder->waitCycles(3)) return {};
            const auto arrivals = recorder->arrivals();
            if (arrivals.size() > before) return arrivals.back().bytes;
            // It retries only when bytes were expected and the player's cycle was dropped. So the
            // Pitch Bend call, with expectSome false, gives {} after a single attempt.
            if (!expectSome || !recorder->dropped(cycle)) return {};
        }
        return {};
    }

    std::unique_ptr<JackServer> server;
    std::unique_ptr<TestClient> player, recorder;
    std::unique_ptr<ProgramRun> program;
};

using Bytes = std::vector<std::uint8_t>;

// sent is the status a Note On sent as 0x93 leaves as. --channel counts from 1, so --channel=10
// gives 0x99, while a stored ChannelOut is taken as it stands, so dword 2 gives 0x92.
TEST_F(HeadlessTest, ForwardsWithTheChoicesGivenAndStoresNothing) {
    struct Row {
        std::vector<std::string> args;
        std::string store;
        std::uint8_t sent;  // what a Note On on channel 4 leaves as
    };
    const std::vector<Row> rows = {
        {{"--input=player:out", "--output=recorder:in", "--channel=10"}, "", 0x99},
        {{"--input", "0", "--output", "0", "--channel", "16"}, "", 0x9F},
        // The devices given, the channel stored.
        {{"--input=player:out", "--output=0"},
         "\"DeviceIn\"=dword:00000003\n\"DeviceOut\"=dword:00000003\n\"ChannelOut\"=dword:"
         "00000002\n",
         0x92},
        // Nothing given: the stored choices.
        {{},
         "\"DeviceIn\"=dword:00000005\n\"DeviceOut\"=dword:00000000\n\"ChannelOut\"=dword:"
         "00000004\n\"DeviceInName\"=\"player:out\"\n\"DeviceOutName\"=\"recorder:in\"\n",
         0x94},
        // Given over stored: the given one wins for this run only.
        {{"--channel=1"},
         "\"DeviceIn\"=dword:00000000\n\"DeviceOut\"=dword:00000000\n\"ChannelOut\"=dword:"
         "00000007\n",
         0x90},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.args));
        Run(r.args, {}, r.store);
        // Read after Run wrote the store, so the end of the row can show that the run changed
        // nothing in it.
        const std::string before = r.store.empty() ? "" : ReadText(program->userStore());
        std::size_t at = 0;
        ASSERT_NO_FATAL_FAILURE(WaitOpened(at));
        EXPECT_EQ(Through({0x93, 0x3C, 0x64}), (Bytes{r.sent, 0x3C, 0x64}));
        // Pitch Bend is dropped; the next Note Off still passes.
        EXPECT_EQ(Through({0xE3, 0x00, 0x40}, false), Bytes{});
        // Note Off is the Note On status minus 0x10: for the first row, 0x99 becomes 0x89.
        EXPECT_EQ(Through({0x83, 0x3C, 0x00}),
                  (Bytes{static_cast<std::uint8_t>(r.sent - 0x10), 0x3C, 0x00}));
        program->signal(SIGTERM);
        EXPECT_EQ(program->wait(), 0);
        // The closed status must be the last thing written to stderr.
        EXPECT_TRUE(program->err().ends_with("kestivar: I/O Status: closed\n")) << program->err();
        // With nothing stored, the run must not create a store. With something stored, the file
        // must be byte for byte what was written.
        if (r.store.empty())
            EXPECT_FALSE(fs::exists(program->userStore()));
        else
            EXPECT_EQ(ReadText(program->userStore()), before);
    }
}

// A device number that names nothing exits with 1, while a malformed option exits with 2.
// starts_with allows more text after the message.
TEST_F(HeadlessTest, ChoicesThatNameNoDeviceAreSaidAtOnce) {
    struct Row {
        std::vector<std::string> args;
        int code;
        std::string err;
    };
    const std::vector<Row> rows = {
        {{"--input=1"}, 1, "kestivar: there is no input 1: 1 listed (see --list)\n"},
        {{"--output=7"}, 1, "kestivar: there is no output 7: 1 listed (see --list)\n"},
        {{"--channel=0"}, 2, "kestivar: channel '0': use 1 to 16\n"},
        {{"--channel=x"}, 2, "kestivar: channel 'x': use 1 to 16\n"},
        {{"--input="}, 2, "kestivar: option '--input' needs a value\n"},
        {{"--output"}, 2, "kestivar: option '--output' needs a value\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.args));
        Run(r.args);
        EXPECT_EQ(program->wait(), r.code);
        EXPECT_TRUE(program->err().starts_with(r.err)) << program->err();
    }
    // Without --headless the choices are refused as a usage error.
    program = std::make_unique<ProgramRun>(std::vector<std::string>{"--channel=3"}, kNoDisplay);
    EXPECT_EQ(program->wait(), 2);
    EXPECT_TRUE(program->err().starts_with(
        "kestivar: --input, --output and --channel go with --headless\n"));
}

TEST_F(HeadlessTest, ADeviceThatGoesAndComesBackIsFollowed) {
    Run({"--input=player:out", "--output=recorder:in"});
    std::size_t at = 0;
    ASSERT_NO_FATAL_FAILURE(WaitOpened(at));
    // Dropping the player client removes the port the program reads from. A new client under the
    // same name must be found again without restarting the program.
    player.reset();
    at = program->waitErr("kestivar: I/O Status: input gone\n", at);
    ASSERT_NE(at, std::string::npos) << program->err();
    player = std::make_unique<TestClient>("player", TestClient::Player);
    ASSERT_TRUE(player->ok());
    ASSERT_NO_FATAL_FAILURE(WaitOpened(at));
    EXPECT_EQ(Through({0x90, 0x40, 0x7F}), (Bytes{0x90, 0x40, 0x7F}));
    // The output the same way.
    recorder.reset();
    at = program->waitErr("kestivar: I/O Status: output gone\n", at);
    ASSERT_NE(at, std::string::npos) << program->err();
    recorder = std::make_unique<TestClient>("recorder", TestClient::Recorder);
    ASSERT_TRUE(recorder->ok());
    ASSERT_NO_FATAL_FAILURE(WaitOpened(at));
    EXPECT_EQ(Through({0x90, 0x41, 0x7F}), (Bytes{0x90, 0x41, 0x7F}));
    program->signal(SIGINT);
    EXPECT_EQ(program->wait(), 0);
}

TEST_F(HeadlessTest, TheServerRestartedIsFoundAgain) {
    Run({});
    std::size_t at = 0;
    ASSERT_NO_FATAL_FAILURE(WaitOpened(at));
    // SIGKILL gives jackd no chance to tell its clients, so the program has to notice the loss
    // itself.
    server->stop(SIGKILL);
    at = program->waitErr("kestivar: I/O Status: server gone\n", at);
    ASSERT_NE(at, std::string::npos) << program->err();
    // These clients belonged to the dead server and are replaced after the restart.
    player.reset();
    recorder.reset();
    ASSERT_TRUE(server->restart()) << "jackd did not start again";
    ASSERT_NO_FATAL_FAILURE(MakeClients());
    ASSERT_NO_FATAL_FAILURE(WaitOpened(at));
    // Nothing is given or stored here, so a Control Change on channel 6 (0xB5) leaves on channel 1
    // as 0xB0.
    EXPECT_EQ(Through({0xB5, 0x07, 0x50}), (Bytes{0xB0, 0x07, 0x50}));
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(), 0);
}

TEST_F(HeadlessTest, SigintAndSigtermEndItWithExitZero) {
    // Each signal gets a fresh run.
    for (int s : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(s));
        Run({});
        std::size_t at = 0;
        ASSERT_NO_FATAL_FAILURE(WaitOpened(at));
        program->signal(s);
        EXPECT_EQ(program->wait(), 0);
        // After the route opened, the only stderr line must be the closed status.
        EXPECT_EQ(program->err().substr(at), "kestivar: I/O Status: closed\n");
        EXPECT_FALSE(fs::exists(program->userStore()));
    }
}

TEST_F(HeadlessTest, UnderASessionTheChoicesComeFromTheSessionAndSaveWritesThem) {
    // mkdtemp replaces the XXXXXX in place, and the directory is removed at the end.
    char dir[] = "/tmp/kestivar-headless-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const fs::path path = fs::path(dir) / "Kestivar.nHEAD";
    // The session's store sits inside the session path. Its ChannelOut of 0x0b makes a Note On
    // with status 0x90 leave as 0x9B.
    WriteStore(path / "HKEY_CURRENT_USER.reg",
               "\"DeviceIn\"=dword:00000000\n\"DeviceOut\"=dword:00000000\n\"ChannelOut\"=dword:"
               "0000000b\n");
    NsmServer nsm;
    // Only the output is given, so the input must come from the session's store.
    Run({"--output=recorder:in"}, {{"NSM_URL", nsm.url()}});
    OscIn announce;
    ASSERT_TRUE(AnnounceAndOpen(nsm, path.string(), "nHEAD", &announce));
    // No window: it does not claim one.
    EXPECT_EQ(announce.str(1).find(":optional-gui:"), std::string::npos) << announce.str(1);
    // The first reply must answer the open request.
    auto reply = nsm.expect("/reply");
    ASSERT_TRUE(reply) << nsm.got << program->err();
    EXPECT_EQ(reply->str(0), "/nsm/client/open");
    std::size_t at = 0;
    ASSERT_NO_FATAL_FAILURE(WaitOpened(at, "nHEAD"));
    EXPECT_EQ(Through({0x90, 0x40, 0x7F}), (Bytes{0x9B, 0x40, 0x7F}));
    nsm.send(nsm.client, "/nsm/client/save", {});
    auto saved = nsm.expect("/reply");
    ASSERT_TRUE(saved) << nsm.got;
    EXPECT_EQ(saved->str(0), "/nsm/client/save");
    const std::string store = ReadText(path / "HKEY_CURRENT_USER.reg");
    // The input in force is stored; the output given for this run is not.
    EXPECT_NE(store.find("\"ChannelOut\"=dword:0000000b"), std::string::npos) << store;
    EXPECT_NE(store.find("\"DeviceInName\"=\"player:out\""), std::string::npos) << store;
    EXPECT_NE(store.find("\"DeviceOutName\"=\"\""), std::string::npos) << store;
    nsm.send(nsm.client, "/nsm/client/show_optional_gui", {});
    // Asking a windowless run to show its optional GUI only gets this message on stderr.
    EXPECT_NE(program->waitErr("this copy has no window"), std::string::npos);
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(), 0);
    // Under a session, the user store is never created. The session's own file is used instead.
    EXPECT_FALSE(fs::exists(program->userStore()));
    fs::remove_all(dir);
}

}  // namespace
