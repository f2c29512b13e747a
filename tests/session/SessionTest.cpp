// The real program under a session server of the test's own, over UDP on
// 127.0.0.1, on a private JACK server: the order of the announcement and the
// JACK clients, the session's store, save, the window shown and hidden,
// SIGTERM, two copies in one session, and what is ignored.
#include "ClientWatch.h"
#include "NsmServer.h"
#include "ProgramRun.h"

#include "JackServer.h"
#include "TestClient.h"
#include "tests/support/ProgressWait.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

constexpr const char* kOpen = "/nsm/client/open";
constexpr const char* kSave = "/nsm/client/save";

class SessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server = std::make_unique<JackServer>();
        ASSERT_TRUE(server->running()) << "jackd did not start";
        watch = std::make_unique<ClientWatch>();
        player = std::make_unique<TestClient>("player", TestClient::Player);
        recorder = std::make_unique<TestClient>("recorder", TestClient::Recorder);
        ASSERT_TRUE(watch->ok() && player->ok() && recorder->ok());
        char dir[] = "/tmp/kestivar-session-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        sessions = dir;
    }
    void TearDown() override {
        recorder.reset();
        player.reset();
        watch.reset();
        server.reset();
        fs::remove_all(sessions);
    }

    std::unique_ptr<ProgramRun> Start(NsmServer& nsm, const std::vector<std::string>& args = {}) {
        return std::make_unique<ProgramRun>(
            args, std::map<std::string, std::string>{{"NSM_URL", nsm.url()},
                                                     {"JACK_DEFAULT_SERVER", server->name()}});
    }

    // The clients other than the test's own.
    std::vector<std::string> ProgramClients() {
        std::vector<std::string> v;
        for (const std::string& n : watch->names())
            if (n != "player" && n != "recorder") v.push_back(n);
        return v;
    }
    bool WaitClients(std::size_t n) {
        return testwait::Until([&] { return ProgramClients().size() >= n; }, {});
    }

    // Saves and gives the reply's path and message.
    std::optional<OscIn> Save(NsmServer& nsm) {
        nsm.send(nsm.client, kSave, {});
        return nsm.receive();
    }

    std::unique_ptr<JackServer> server;
    std::unique_ptr<ClientWatch> watch;
    std::unique_ptr<TestClient> player, recorder;
    fs::path sessions;
};

TEST_F(SessionTest, AnnouncesBeforeAnyJackClientAndNamesBothAfterTheClientId) {
    NsmServer nsm;
    auto program = Start(nsm);
    OscIn announce;
    ASSERT_TRUE(AnnounceAndOpen(nsm, (sessions / "Kestivar.nQXYZ").string(), "nQXYZ", &announce))
        << "no announcement";
    // Nothing of the program's was on the server when it announced; the
    // announcement came from the loopback address.
    EXPECT_EQ(announce.types, "sssiii");
    EXPECT_EQ(announce.str(0), "Kestivar");
    EXPECT_NE(announce.str(1).find(":optional-gui:"), std::string::npos) << announce.str(1);
    EXPECT_EQ(announce.str(2), "kestivar");
    EXPECT_EQ(announce.num(3), 1);
    EXPECT_EQ(announce.num(5), program->pid());
    EXPECT_EQ(ntohl(announce.from.sin_addr.s_addr), INADDR_LOOPBACK);

    auto reply = nsm.expect("/reply");
    ASSERT_TRUE(reply) << nsm.got << "\n" << program->err();
    EXPECT_EQ(reply->str(0), kOpen);
    // Its clients exist by the time it answers the open request, named
    // after the client id, and no other client of its ever registered.
    const auto clients = ProgramClients();
    EXPECT_EQ(clients, (std::vector<std::string>{"nQXYZ", "nQXYZ-watch"}));
    auto shown = nsm.expect("/nsm/client/gui_is_shown");
    EXPECT_TRUE(shown) << nsm.got;
    // Every later message comes from the socket it announced from.
    EXPECT_EQ(reply->from.sin_port, announce.from.sin_port);
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(), 0);
}

TEST_F(SessionTest, AFreshSessionPathGetsTheStoreAtSaveAndThePerUserFileIsUntouched) {
    NsmServer nsm;
    auto program = Start(nsm);
    const fs::path path = sessions / "new" / "Kestivar.nFRSH";
    WriteStore(program->userStore(), "\"ChannelOut\"=dword:00000009\n");
    const std::string userBefore = ReadText(program->userStore());
    ASSERT_TRUE(AnnounceAndOpen(nsm, path.string(), "nFRSH"));
    auto reply = nsm.expect("/reply");
    ASSERT_TRUE(reply) << nsm.got << "\n" << program->err();
    ASSERT_TRUE(nsm.expect("/nsm/client/gui_is_shown"));
    // The fresh session starts with the defaults, not the per-user choices.
    ASSERT_FALSE(fs::exists(path / "HKEY_CURRENT_USER.reg"));
    auto saved = Save(nsm);
    ASSERT_TRUE(saved && saved->path == "/reply") << (saved ? saved->path : "nothing");
    EXPECT_EQ(saved->str(0), kSave);
    const std::string store = ReadText(path / "HKEY_CURRENT_USER.reg");
    EXPECT_TRUE(store.starts_with("REGEDIT4")) << store;
    EXPECT_NE(store.find("[HKEY_CURRENT_USER\\Software\\Oskerund\\Kestivar]"), std::string::npos);
    EXPECT_NE(store.find("\"ChannelOut\"=dword:00000000"), std::string::npos) << store;
    EXPECT_NE(store.find("\"DeviceInName\"=\"player:out\""), std::string::npos) << store;
    EXPECT_NE(store.find("\"DeviceOutName\"=\"recorder:in\""), std::string::npos) << store;
    EXPECT_EQ(ReadText(program->userStore()), userBefore);
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(), 0);
    EXPECT_EQ(ReadText(program->userStore()), userBefore);
}

TEST_F(SessionTest, AnExistingSessionPathIsReadAndSavedBack) {
    NsmServer nsm;
    auto program = Start(nsm);
    const fs::path path = sessions / "Kestivar.nOLDS";
    WriteStore(path / "HKEY_CURRENT_USER.reg",
               "\"DeviceIn\"=dword:00000000\n\"DeviceOut\"=dword:00000000\n"
               "\"ChannelOut\"=dword:00000005\n\"Other\"=\"kept\"\n");
    WriteStore(program->userStore(), "\"ChannelOut\"=dword:00000009\n");
    const std::string userBefore = ReadText(program->userStore());
    ASSERT_TRUE(AnnounceAndOpen(nsm, path.string(), "nOLDS"));
    ASSERT_TRUE(nsm.expect("/reply")) << nsm.got << "\n" << program->err();
    ASSERT_TRUE(nsm.expect("/nsm/client/gui_is_shown"));
    auto saved = Save(nsm);
    ASSERT_TRUE(saved && saved->path == "/reply");
    const std::string store = ReadText(path / "HKEY_CURRENT_USER.reg");
    // The window showed the session's channel 6 and stored it again; the
    // per-user channel 10 never reached it.
    EXPECT_NE(store.find("\"ChannelOut\"=dword:00000005"), std::string::npos) << store;
    EXPECT_NE(store.find("\"Other\"=\"kept\""), std::string::npos) << store;
    EXPECT_EQ(ReadText(program->userStore()), userBefore);
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(), 0);
}

TEST_F(SessionTest, ShowAndHideAreAnsweredAndAHiddenStartIsSaid) {
    NsmServer nsm;
    auto program = Start(nsm);
    auto a = nsm.expect("/nsm/server/announce");
    ASSERT_TRUE(a);
    nsm.client = a->from;
    nsm.send(nsm.client, "/reply", {"/nsm/server/announce", "Welcome.", "test", ":"});
    // Asked to hide before the session opens: the window starts hidden.
    nsm.send(nsm.client, "/nsm/client/hide_optional_gui", {});
    nsm.send(nsm.client, kOpen, {(sessions / "Kestivar.nGUIS").string(), "Kestivar", "nGUIS"});
    ASSERT_TRUE(nsm.expect("/reply")) << nsm.got;
    ASSERT_TRUE(nsm.expect("/nsm/client/gui_is_hidden")) << nsm.got;
    // A save while never shown keeps the stored choices (here the defaults)
    // rather than the empty lists of a window that was never filled.
    auto saved = Save(nsm);
    ASSERT_TRUE(saved && saved->path == "/reply");
    const std::string store = ReadText(sessions / "Kestivar.nGUIS" / "HKEY_CURRENT_USER.reg");
    EXPECT_NE(store.find("\"DeviceIn\"=dword:00000000"), std::string::npos) << store;
    struct Step {
        const char* ask;
        const char* answer;
    };
    for (const Step& s : {Step{"/nsm/client/show_optional_gui", "/nsm/client/gui_is_shown"},
                          Step{"/nsm/client/hide_optional_gui", "/nsm/client/gui_is_hidden"},
                          Step{"/nsm/client/hide_optional_gui", "/nsm/client/gui_is_hidden"},
                          Step{"/nsm/client/show_optional_gui", "/nsm/client/gui_is_shown"}}) {
        SCOPED_TRACE(s.ask);
        nsm.send(nsm.client, s.ask, {});
        EXPECT_TRUE(nsm.expect(s.answer)) << nsm.got;
    }
    // Shown at last: the save stores what the lists show.
    saved = Save(nsm);
    ASSERT_TRUE(saved && saved->path == "/reply");
    EXPECT_NE(ReadText(sessions / "Kestivar.nGUIS" / "HKEY_CURRENT_USER.reg")
                  .find("\"DeviceInName\"=\"player:out\""),
              std::string::npos);
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(), 0);
}

TEST_F(SessionTest, SigtermEndsAtOnceWithoutStoring) {
    NsmServer nsm;
    auto program = Start(nsm);
    const fs::path path = sessions / "Kestivar.nTERM";
    ASSERT_TRUE(AnnounceAndOpen(nsm, path.string(), "nTERM"));
    ASSERT_TRUE(nsm.expect("/reply")) << nsm.got;
    ASSERT_TRUE(WaitClients(2));
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(), 0);
    EXPECT_FALSE(fs::exists(path / "HKEY_CURRENT_USER.reg"));
    EXPECT_FALSE(fs::exists(program->userStore()));
}

TEST_F(SessionTest, AServerThatGoesAwayLeavesTheProgramRunning) {
    auto nsm = std::make_unique<NsmServer>();
    auto program = Start(*nsm);
    ASSERT_TRUE(AnnounceAndOpen(*nsm, (sessions / "Kestivar.nGONE").string(), "nGONE"));
    ASSERT_TRUE(nsm->expect("/reply"));
    ASSERT_TRUE(nsm->expect("/nsm/client/gui_is_shown"));
    const sockaddr_in client = nsm->client;
    nsm.reset();
    // Its loop still runs: a datagram from anyone else is still read and
    // turned away, its clients are still there, and it ends on a quit signal
    // as before.
    NsmServer other;
    other.send(client, "/nsm/client/save", {});
    EXPECT_NE(program->waitErr("not the session server"), std::string::npos) << program->err();
    EXPECT_EQ(ProgramClients().size(), 2u);
    EXPECT_FALSE(program->ended()) << program->err();
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(), 0);
}

TEST_F(SessionTest, TwoCopiesWithDifferentClientIdsDoNotCollide) {
    NsmServer first, second;
    auto a = Start(first);
    auto b = Start(second);
    ASSERT_TRUE(AnnounceAndOpen(first, (sessions / "Kestivar.nAAAA").string(), "nAAAA"));
    ASSERT_TRUE(AnnounceAndOpen(second, (sessions / "Kestivar.nBBBB").string(), "nBBBB"));
    ASSERT_TRUE(first.expect("/reply")) << first.got;
    ASSERT_TRUE(second.expect("/reply")) << second.got;
    auto names = ProgramClients();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"nAAAA", "nAAAA-watch", "nBBBB", "nBBBB-watch"}));
    // Each stores into its own session.
    ASSERT_TRUE(first.expect("/nsm/client/gui_is_shown"));
    ASSERT_TRUE(second.expect("/nsm/client/gui_is_shown"));
    EXPECT_EQ(Save(first)->path, "/reply");
    EXPECT_EQ(Save(second)->path, "/reply");
    EXPECT_TRUE(fs::exists(sessions / "Kestivar.nAAAA" / "HKEY_CURRENT_USER.reg"));
    EXPECT_TRUE(fs::exists(sessions / "Kestivar.nBBBB" / "HKEY_CURRENT_USER.reg"));
    a->signal(SIGTERM);
    b->signal(SIGTERM);
    EXPECT_EQ(a->wait(), 0);
    EXPECT_EQ(b->wait(), 0);
}

TEST_F(SessionTest, MalformedMessagesAndOtherSendersAreIgnored) {
    NsmServer nsm;
    auto program = Start(nsm);
    const fs::path path = sessions / "Kestivar.nMALF";
    ASSERT_TRUE(AnnounceAndOpen(nsm, path.string(), "nMALF"));
    ASSERT_TRUE(nsm.expect("/reply"));
    ASSERT_TRUE(nsm.expect("/nsm/client/gui_is_shown"));

    // Another program on this machine asks for a save and a hide.
    NsmServer other;
    other.send(nsm.client, kSave, {});
    other.send(nsm.client, "/nsm/client/hide_optional_gui", {});
    std::size_t at = program->waitErr("not the session server");
    ASSERT_NE(at, std::string::npos) << program->err();
    at = program->waitErr("not the session server", at);
    ASSERT_NE(at, std::string::npos) << program->err();

    struct Bad {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    const std::vector<Bad> bad = {
        {"three bytes", {'/', 'a', 0}},
        {"no zero in the address", {'/', 'a', 'b', 'c'}},
        {"no type tags", {'/', 'a', 0, 0}},
        {"a string argument cut short", {'/', 'a', 0, 0, ',', 's', 0, 0, 'x', 'y', 'z', 'w'}},
        {"an integer cut short", {'/', 'a', 0, 0, ',', 'i', 0, 0}},
        {"an unknown type", {'/', 'a', 0, 0, ',', 'b', 0, 0, 0, 0, 0, 4, 1, 2, 3, 4}},
        {"a bundle", {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"padding that is not zero", {'/', 'a', 0, 'x', ',', 0, 0, 0}},
        {"bytes after the arguments", {'/', 'a', 0, 0, ',', 0, 0, 0, 1, 2, 3, 4}},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        nsm.sendRaw(nsm.client, b.bytes);
        at = program->waitErr("ignored a malformed message from the server", at);
        ASSERT_NE(at, std::string::npos) << program->err();
    }
    // Known messages with the wrong arguments, and an unknown one.
    nsm.send(nsm.client, kSave, {"extra"});
    at = program->waitErr("ignored /nsm/client/save (s)", at);
    EXPECT_NE(at, std::string::npos) << program->err();
    nsm.send(nsm.client, "/nsm/client/format_disk", {});
    at = program->waitErr("ignored /nsm/client/format_disk", at);
    EXPECT_NE(at, std::string::npos) << program->err();

    // None of it saved or hid anything: the next answer is to the server's
    // own save, the first time the store is written.
    EXPECT_FALSE(fs::exists(path / "HKEY_CURRENT_USER.reg"));
    auto saved = Save(nsm);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->path, "/reply");
    EXPECT_EQ(saved->str(0), kSave);
    EXPECT_TRUE(fs::exists(path / "HKEY_CURRENT_USER.reg"));
    EXPECT_FALSE(program->ended());
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(), 0);
}

TEST_F(SessionTest, AnOpenPathThatCannotHoldAStoreIsRefused) {
    // A file where the folder would go, and paths that are not absolute or climb.
    const fs::path file = sessions / "a-file";
    WriteStore(file, "");
    struct Row {
        std::string path;
        std::int32_t code;
    };
    for (const Row& r : {Row{"relative/Kestivar.nRELA", -9}, Row{"/tmp/../etc/Kestivar.x", -9},
                         Row{(file / "Kestivar.nFILE").string(), -10}, Row{"", -9}}) {
        SCOPED_TRACE(r.path);
        NsmServer nsm;
        auto program = Start(nsm);
        ASSERT_TRUE(AnnounceAndOpen(nsm, r.path, "nBADP"));
        auto error = nsm.expect("/error");
        ASSERT_TRUE(error) << nsm.got;
        EXPECT_EQ(error->str(0), kOpen);
        EXPECT_EQ(error->num(1), r.code);
        EXPECT_EQ(program->wait(), 1);
        // It ended before any client of its was opened, and stored nothing.
        EXPECT_TRUE(ProgramClients().empty());
        EXPECT_FALSE(fs::exists(program->userStore()));
    }
}

}  // namespace

namespace {

TEST_F(SessionTest, WithNobodyAtNsmUrlItGoesOnWithoutASession) {
    std::string url;
    {
        NsmServer gone;  // a port that was free a moment ago and is closed now
        url = gone.url();
    }
    struct Row {
        const char* url;
        const char* says;
    };
    for (const Row& r : {Row{url.c_str(), "no session server listens at NSM_URL"},
                         Row{"osc.udp://192.0.2.1:5000/", "its host is not this machine's"},
                         Row{"not a url", "does not begin with osc.udp://"}}) {
        SCOPED_TRACE(r.url);
        ProgramRun program({}, {{"NSM_URL", r.url}, {"JACK_DEFAULT_SERVER", server->name()}});
        EXPECT_NE(program.waitErr(r.says), std::string::npos) << program.err();
        // The quit signal has its own action again, as without NSM_URL (one
        // sent while it was still held back is taken when it is let go).
        program.signal(SIGTERM);
        EXPECT_EQ(program.wait(), 128 + SIGTERM);
        ASSERT_NO_FATAL_FAILURE(TearDown());
        ASSERT_NO_FATAL_FAILURE(SetUp());
    }
}

}  // namespace
