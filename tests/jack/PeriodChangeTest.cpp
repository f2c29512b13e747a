// The server's period changed while a route runs: jack_bufsize on jackd2, a
// forced quantum on PipeWire. The player's port is also connected straight to
// the recorder's, so each message arrives twice, once directly and once
// through us (re-channelled); a message lost through us must be lost on the
// direct link of the same run too, and one that arrives both ways arrives
// both ways at the same frame of the same cycle.
// PipeWire's driver never waits for a late client: on a loaded machine it
// drops a late client's events of a cycle on each link on its own, and tells
// no xrun. There a route through a client, two links, is held to a bare
// forwarding client on the same two hops: Kestivar loses no more than it
// plus the direct link, the server's own losses in the same run. After a
// quantum change PipeWire may also run both forwarding clients after the
// recorder for a few cycles, so that what they forward arrives a cycle late:
// there a message through us may arrive off the direct link's frame only
// where it arrived through the bare forwarder at the same frame as through us.
#include "JackFixture.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

namespace {

// Runs a tool of the server's with its output silenced; true when it
// answered 0.
bool RunTool(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool SetPeriod(std::uint32_t frames) {
    if (JackServer::onPipeWire())
        return RunTool(
            {"pw-metadata", "-n", "settings", "0", "clock.force-quantum", std::to_string(frames)});
    return RunTool({"jack_bufsize", std::to_string(frames)});
}

TEST_F(JackTest, APeriodChangeWhileRunningLosesNothingTheDirectLinkKeepsAndKeepsTheFrame) {
    Host host;
    Start(host, 3);
    ASSERT_EQ(
        jack_connect(player->client(), player->portName().c_str(), recorder->portName().c_str()),
        0);
    ASSERT_TRUE(player->waitConnected(recorder->portName()));
    TestClient reference("reference", TestClient::Forwarder);
    ASSERT_TRUE(reference.ok());
    ASSERT_EQ(
        jack_connect(player->client(), player->portName().c_str(), reference.portName().c_str()),
        0);
    ASSERT_EQ(jack_connect(reference.client(), reference.outPortName().c_str(),
                           recorder->portName().c_str()),
              0);
    ASSERT_TRUE(player->waitConnected(reference.portName()));
    ASSERT_TRUE(recorder->waitConnected(reference.outPortName()));
    // Periods to go through, all longer than the frames played at (0 to 15).
    const std::vector<std::uint32_t> periods = JackServer::onPipeWire()
                                                   ? std::vector<std::uint32_t>{256, 2048, 1024}
                                                   : std::vector<std::uint32_t>{128, 32, 64};
    constexpr std::size_t kPerStep = 150;  // batches played before each change
    const std::size_t total = kPerStep * (periods.size() + 1);
    // Message b: note b % 128, velocity b / 128 + 1, at frame b % 16.
    for (std::size_t b = 0; b < total; ++b)
        player->queue(
            {{static_cast<std::uint32_t>(b % 16),
              {0x90, static_cast<std::uint8_t>(b % 128), static_cast<std::uint8_t>(b / 128 + 1)}}});
    std::vector<std::uint32_t> seenPeriods = {player->bufferSize()};
    for (std::size_t step = 0; step < periods.size(); ++step) {
        ASSERT_TRUE(player->waitSent((step + 1) * kPerStep));
        ASSERT_TRUE(SetPeriod(periods[step])) << "the period did not change";
        EXPECT_TRUE(testwait::Until([&] { return player->bufferSize() == periods[step]; }))
            << "the period stayed at " << player->bufferSize();
        seenPeriods.push_back(player->bufferSize());
    }
    ASSERT_TRUE(player->waitSent(total));
    Drain();
    if (JackServer::onPipeWire()) SetPeriod(0);  // PipeWire's own choice again

    struct Seen {
        std::uint32_t direct = 0, through = 0, reference = 0;  // arrival times, 0: none
    };
    std::map<std::size_t, Seen> byMessage;
    std::size_t strays = 0;
    for (const Arrival& a : recorder->arrivals()) {
        if (a.bytes.size() != 3 || a.bytes[2] == 0) {
            ++strays;
            continue;
        }
        const std::size_t b = a.bytes[1] + std::size_t{128} * (a.bytes[2] - 1u);
        Seen& s = byMessage[b];
        (a.bytes[0] == 0x90   ? s.direct
         : a.bytes[0] == 0x95 ? s.reference
                              : s.through) = a.time() + 1;
        if (a.bytes[0] != 0x90 && a.bytes[0] != 0x93 && a.bytes[0] != 0x95) ++strays;
    }
    EXPECT_EQ(strays, 0u) << "arrivals that were never played";
    std::size_t lostDirect = 0, lostThrough = 0, lostReference = 0;
    std::string lostWhere;              // which messages, for the measured line
    std::size_t lateLikeForwarder = 0;  // PipeWire: a cycle late, as through the forwarder
    for (std::size_t b = 0; b < total; ++b) {
        const Seen s = byMessage[b];
        lostDirect += s.direct == 0;
        lostThrough += s.through == 0;
        lostReference += s.reference == 0;
        if (s.direct == 0 || s.through == 0 || s.reference == 0)
            lostWhere += " " + std::to_string(b) + (s.direct == 0 ? "d" : "") +
                         (s.through == 0 ? "t" : "") + (s.reference == 0 ? "r" : "");
        if (!JackServer::onPipeWire() && s.direct != 0 && s.through == 0)
            ADD_FAILURE() << "message " << b << " lost through us, not on the direct link";
        if (s.direct != 0 && s.through != 0 && s.through != s.direct) {
            if (JackServer::onPipeWire() && s.reference == s.through)
                ++lateLikeForwarder;
            else
                ADD_FAILURE() << "message " << b << " off the direct link's frame by "
                              << static_cast<long long>(s.through) - s.direct
                              << " frames; through the bare forwarder at "
                              << (s.reference == 0 ? std::string("none")
                                                   : std::to_string(s.reference));
        }
    }
    EXPECT_LT(lostDirect, total) << "nothing came through at all";
    if (JackServer::onPipeWire()) {
        EXPECT_LE(lostThrough, lostReference + lostDirect)
            << "more lost through us than the server lost on the bare forwarder's and the direct "
               "links";
    }
    std::printf("[ measured ] periods");
    for (std::uint32_t p : seenPeriods) std::printf(" %u", p);
    std::printf(
        ": %zu messages, lost on the direct link %zu, through Kestivar %zu, through the "
        "bare forwarder %zu (%s: d direct, t through us, r forwarder); a cycle late through "
        "both forwarders %zu; server: %s\n",
        total, lostDirect, lostThrough, lostReference,
        lostWhere.empty() ? "none" : lostWhere.c_str() + 1, lateLikeForwarder,
        recorder->xruns.describe().c_str());
    host.Stop();
}

}  // namespace
