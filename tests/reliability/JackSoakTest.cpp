// A soak of the forwarding through a real JACK server at a high message rate:
// a source client plays numbered Note Ons every cycle into a forwarder running
// in its own process, a sink client checks that each arrives once, in order,
// re-channelled, in the cycle it was sent; meanwhile the forwarder's resident
// memory, threads and open descriptors are sampled every second.
// KESTIVAR_SOAK_SECONDS sets the length (default 60).
#include "JackServer.h"
#include "XrunLog.h"

#include "tests/support/ProcessCounts.h"
#include "tests/support/ProgressWait.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr int kPerCycle = 64;                  // one message at every frame of a 64-frame cycle
constexpr std::uint64_t kNumbers = 128 * 127;  // message numbers the data bytes carry

// Plays and checks in one client, so both ends share one cycle clock. The
// message number n travels in the data bytes, modulo kNumbers: note =
// n % 128, velocity = 1 + n / 128 % 127, never 0 (PipeWire hands a Note On
// with velocity 0 on as a Note Off). A gap in the numbers is a loss; the first frames of the
// cycles the lost messages were played in are kept, so that each loss can be
// set against the server's xruns.
class LoopClient {
  public:
    LoopClient() {
        jack_status_t status{};
        client_ = jack_client_open("soak", JackNoStartServer, &status);
        if (!client_) return;
        out_ = jack_port_register(client_, "src", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        in_ = jack_port_register(client_, "sink", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        played_.reserve(kMaxKept);
        lostIn_.reserve(kMaxKept);
        missed_.reserve(kMaxKept);
        jack_set_process_callback(client_, &LoopClient::process, this);
        xruns.attach(client_);
        jack_activate(client_);
    }
    ~LoopClient() {
        if (client_) jack_client_close(client_);
    }
    bool ok() const { return client_ && in_ && out_; }
    bool connected() const { return jack_port_connected(in_) > 0 && jack_port_connected(out_) > 0; }
    void play(bool on) { playing_ = on; }
    std::uint32_t period() const { return jack_get_buffer_size(client_); }
    std::uint64_t cycles() const { return cycles_.load(); }

    // After the run, from the test's thread: the first frames of the cycles
    // whose messages were lost (one entry per message), and of the cycles this
    // client did not run.
    std::vector<std::uint32_t> lostIn() {
        std::lock_guard lock(mutex_);
        return lostIn_;
    }
    std::vector<std::uint32_t> missed() {
        std::lock_guard lock(mutex_);
        return missed_;
    }

    std::atomic<std::uint64_t> sent{0}, received{0}, lost{0}, outOfOrder{0}, wrongChannel{0},
        lateCycles{0};
    std::atomic<std::int64_t> firstLag{0};  // cycles between playing and arriving
    XrunLog xruns;

  private:
    static constexpr std::size_t kMaxKept = 1
                                            << 20;  // reserved: the process thread never allocates

    static int process(jack_nframes_t n, void* arg) {
        static_cast<LoopClient*>(arg)->cycle(n);
        return 0;
    }
    // Test code: it takes the lock in the process thread, only ever waiting
    // for the copies made after the run.
    void cycle(jack_nframes_t nframes) {
        std::lock_guard lock(mutex_);
        const jack_nframes_t start = jack_last_frame_time(client_);
        if (cycles_.fetch_add(1) > 0)
            for (jack_nframes_t f = lastStart_ + nframes;
                 static_cast<std::int32_t>(start - f) > 0 && missed_.size() < kMaxKept;
                 f += nframes)
                missed_.push_back(f);
        lastStart_ = start;
        void* inBuf = jack_port_get_buffer(in_, nframes);
        const jack_nframes_t count = jack_midi_get_event_count(inBuf);
        for (jack_nframes_t i = 0; i < count; ++i) {
            jack_midi_event_t e;
            if (jack_midi_event_get(&e, inBuf, i) != 0 || e.size != 3) continue;
            if (e.buffer[2] == 0) {  // never played
                ++outOfOrder;
                continue;
            }
            const std::uint64_t n = e.buffer[1] + 128 * (std::uint64_t{e.buffer[2]} - 1);
            const std::uint64_t gap = (n + kNumbers - expect_ % kNumbers) % kNumbers;
            if (gap >= kNumbers / 2) {  // older than expected: out of order
                ++outOfOrder;
                continue;
            }
            for (std::uint64_t k = 0; k < gap; ++k, ++expect_) {  // lost on the way
                if (lostIn_.size() < kMaxKept && expect_ / kPerCycle < played_.size())
                    lostIn_.push_back(played_[expect_ / kPerCycle]);
                ++lost;
            }
            if (e.buffer[0] != 0x9A) ++wrongChannel;
            // Every message keeps its frame and the same cycle lag as the first.
            const std::int64_t lag = static_cast<std::int64_t>(playedCycles_) - 1 -
                                     static_cast<std::int64_t>(expect_ / kPerCycle);
            if (received == 0) firstLag = lag;
            if (lag != firstLag || e.time != expect_ % kPerCycle) ++lateCycles;
            ++expect_;
            ++received;
        }
        void* outBuf = jack_port_get_buffer(out_, nframes);
        jack_midi_clear_buffer(outBuf);
        if (!playing_) return;
        for (int i = 0; i < kPerCycle; ++i) {
            const std::uint64_t n = next_++;
            const jack_midi_data_t msg[3] = {0x93, static_cast<jack_midi_data_t>(n % 128),
                                             static_cast<jack_midi_data_t>(1 + n / 128 % 127)};
            if (jack_midi_event_write(outBuf, static_cast<jack_nframes_t>(i), msg, 3) == 0) ++sent;
        }
        if (played_.size() < kMaxKept) played_.push_back(start);
        ++playedCycles_;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* out_ = nullptr;
    jack_port_t* in_ = nullptr;
    std::atomic<bool> playing_{false};
    std::atomic<std::uint64_t> cycles_{0};
    std::uint64_t next_ = 0, expect_ = 0, playedCycles_ = 0;
    jack_nframes_t lastStart_ = 0;
    std::mutex mutex_;
    std::vector<std::uint32_t> played_, lostIn_, missed_;
};

struct Sample {
    long rssKiB = 0;
    long historyKiB = 0;  // of rssKiB, ThreadSanitizer's access history
    int threads = 0;
    int fds = 0;
};

#if defined(__SANITIZE_THREAD__) && defined(__x86_64__)
// ThreadSanitizer (GCC 12's runtime) keeps each thread's recent memory
// accesses in a ring of its own, 1 MiB a thread by default, in this range of
// its fixed layout, apart from the program's memory and its shadow. A thread
// that runs now and then, as the JACK driver's server thread once a second,
// touches its ring page by page for minutes; once the ring is full it stays.
constexpr std::uintptr_t kHistoryBegin = 0x600000000000, kHistoryEnd = 0x620000000000;

long historyKiB(pid_t pid) {
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    long kib = 0;
    bool inside = false;
    std::string line;
    while (std::getline(smaps, line)) {
        std::uintptr_t begin = 0, end = 0;
        if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR " ", &begin, &end) == 2)
            inside = begin >= kHistoryBegin && end <= kHistoryEnd;
        else if (inside && line.rfind("Rss:", 0) == 0)
            kib += std::atol(line.c_str() + 4);
    }
    return kib;
}
#endif

Sample sample(pid_t pid) {
    Sample s;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") status >> s.rssKiB;
        if (key == "Threads:") status >> s.threads;
    }
    s.fds = EntriesIn("/proc/" + std::to_string(pid) + "/fd");
#if defined(__SANITIZE_THREAD__) && defined(__x86_64__)
    s.historyKiB = historyKiB(pid);
#endif
    return s;
}

TEST(JackSoakTest, ForwardsEveryMessageWithFlatMemoryThreadsAndDescriptors) {
    const char* env = std::getenv("KESTIVAR_SOAK_SECONDS");
    const int seconds = env ? std::atoi(env) : 60;
    JackServer server;
    ASSERT_TRUE(server.running());
    LoopClient loop;
    ASSERT_TRUE(loop.ok());

    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::string exe = KESTIVAR_SOAK_FORWARDER;
    std::vector<std::string> args{exe, "soak:src", "soak:sink", "10"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    ASSERT_EQ(posix_spawn(&child, exe.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    char ready[16] = {};
    ASSERT_GT(read(pipeFds[0], ready, sizeof ready - 1), 0);
    close(pipeFds[0]);
    ASSERT_STREQ(ready, "ready\n");

    // The forwarder has connected both of our ports; the server shows a
    // connection once it applies to the cycles.
    ASSERT_TRUE(testwait::Until([&] { return loop.connected(); })) << "not connected";
    loop.play(true);
    std::vector<Sample> samples;
    for (int s = 0; s < seconds; ++s) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        samples.push_back(sample(child));
    }
    loop.play(false);
    // The last messages come back one cycle after they were played.
    const std::uint64_t until = loop.cycles() + 3;
    ASSERT_TRUE(
        testwait::Until([&] { return loop.cycles() >= until; }, [&] { return loop.cycles(); }))
        << "the server stopped running cycles";

    kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "forwarder exit " << status;

    // A loss is ours unless the server dropped its cycle: the cycle the
    // message came back in (one after it was played, with the lag of the
    // first), which this client then did not run, with xruns reported.
    std::uint64_t unexplained = 0;
    const std::vector<std::uint32_t> missedCycles = loop.missed();
    const auto window = static_cast<std::uint32_t>(2 + loop.firstLag.load()) * loop.period();
    for (std::uint32_t frame : loop.lostIn()) {
        bool dropped = false;
        for (std::uint32_t m : missedCycles) dropped = dropped || m - frame < window;
        if (!dropped || loop.xruns.count() == 0) ++unexplained;
    }
    const std::uint64_t lostToXruns = loop.lost.load() - unexplained;

    const Sample& first = samples.at(samples.size() > 5 ? 4 : 0);  // after warm-up
    const Sample& last = samples.back();
    char history[96] = "";
    if (first.historyKiB > 0 || last.historyKiB > 0)
        std::snprintf(history, sizeof history, " (%ld -> %ld KiB of it the sanitizer's history)",
                      first.historyKiB, last.historyKiB);
    char line[720];
    std::snprintf(line, sizeof line,
                  "soak: %d s, %llu messages sent, %llu received, %llu lost to %zu server xruns, "
                  "%llu lost otherwise, %llu out of order, %llu wrong channel, %llu off their "
                  "frame or cycle lag (lag %lld); forwarder RSS %ld -> %ld KiB%s, threads %d -> "
                  "%d, fds %d -> %d\n",
                  seconds, static_cast<unsigned long long>(loop.sent.load()),
                  static_cast<unsigned long long>(loop.received.load()),
                  static_cast<unsigned long long>(lostToXruns), loop.xruns.count(),
                  static_cast<unsigned long long>(unexplained),
                  static_cast<unsigned long long>(loop.outOfOrder.load()),
                  static_cast<unsigned long long>(loop.wrongChannel.load()),
                  static_cast<unsigned long long>(loop.lateCycles.load()),
                  static_cast<long long>(loop.firstLag.load()), first.rssKiB, last.rssKiB, history,
                  first.threads, last.threads, first.fds, last.fds);
    std::fputs(line, stdout);
    // Kept beside the test for the report at the end of the test command.
    if (std::FILE* f = std::fopen("soak-figures.txt", "w")) {
        std::fputs(line, f);
        std::fclose(f);
    }
    EXPECT_GT(loop.sent.load(), 0u);
    EXPECT_EQ(loop.received.load() + loop.lost.load(), loop.sent.load())
        << "messages missing at the end";
    EXPECT_EQ(unexplained, 0u) << "messages lost without an xrun; " << loop.xruns.describe();
    EXPECT_LT(lostToXruns, loop.sent.load()) << "everything lost to xruns: nothing was checked";
    EXPECT_EQ(loop.outOfOrder.load(), 0u);
    EXPECT_EQ(loop.wrongChannel.load(), 0u);
    EXPECT_EQ(loop.lateCycles.load(), 0u);
#if defined(__SANITIZE_THREAD__) && defined(__x86_64__)
    // The access history is the runtime's, bounded by the threads, which stay
    // the same; all else must stay flat as in the other builds.
    EXPECT_GT(first.historyKiB, 0)
        << "the sanitizer's access history is not where it was looked for";
    EXPECT_LE((last.rssKiB - last.historyKiB) - (first.rssKiB - first.historyKiB), 256)
        << "resident memory grew";
#elif !defined(__SANITIZE_THREAD__)
    EXPECT_LE(last.rssKiB - first.rssKiB, 256) << "resident memory grew";
#endif
    EXPECT_EQ(last.threads, first.threads);
    EXPECT_EQ(last.fds, first.fds);
}

}  // namespace
