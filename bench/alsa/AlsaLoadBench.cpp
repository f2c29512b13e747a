// Round trips of one Note On from a test client's source to its sink, each
// timed on its own, over four paths: a direct subscription, the bare
// alsa-lib forwarder, and Kestivar (window-less: input, forwarding rule,
// output), the forwarders once at normal priority and once SCHED_FIFO 60.
// Each path is measured idle and while busy loops at normal priority keep
// every CPU busy, the one our threads share included. Printed as ratios to the idle direct
// subscription's median, since an emulated machine's absolute times mean little.
//
//   bench_alsa_load [TRIPS_PER_ROUND [ROUNDS]]     (default 1000 3)
#include "SeqBenchPeer.h"

#include "app/MessageForwarding.h"
#include "midi/MidiIn.h"
#include "midi/MidiOut.h"
#include "platform/mmsystem/NullDriver.h"
#include "platform/mmsystem/alsa/AlsaDriver.h"
#include "tests/support/DeviceLookup.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRealTime = 60;  // the forwarders' priority when real-time
// The measuring client runs above both, so what it sees is the forwarders'.
constexpr int kPeerPriority = 70;
// The busy loops end by themselves after this long, whatever happens to us.
constexpr unsigned kLoadLimitSeconds = 300;

void pinTo(long cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(static_cast<int>(cpu), &set);
    sched_setaffinity(0, sizeof set, &set);
}

// A busy process on each CPU, at normal priority, for the life of the object.
class Load {
  public:
    explicit Load(long cpus) {
        for (long cpu = 0; cpu < cpus; ++cpu) {
            const pid_t pid = fork();
            if (pid == 0) {
                sched_param normal{};
                sched_setscheduler(0, SCHED_OTHER, &normal);
                pinTo(cpu);
                alarm(kLoadLimitSeconds);
                volatile unsigned long spins = 0;
                for (;;) spins = spins + 1;
            }
            if (pid > 0) pids_.push_back(pid);
        }
    }
    ~Load() {
        for (pid_t pid : pids_) kill(pid, SIGKILL);
        for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
    }
    Load(const Load&) = delete;
    Load& operator=(const Load&) = delete;

  private:
    std::vector<pid_t> pids_;
};

class Forwarder {
  public:
    void MidiInShort(TObject*, Byte status, Byte first, Byte second) {
        ForwardShort(*out, 9, status, first, second);
    }
    TMidiOut* out = nullptr;
};

// Kestivar between the peer's ports, on `driver`, while it lives.
class Kestivar {
  public:
    explicit Kestivar(std::shared_ptr<mm::Driver> driver)
        : installed_((mm::installDriver(std::move(driver)), true)), in_(nullptr), out_(nullptr) {
        forwarder_.out = &out_;
        in_.SetOnShort(TMidiShortEvent::Bind<&Forwarder::MidiInShort>(&forwarder_));
    }
    bool open() {
        const int i = IndexOfName(in_, "bench source"), o = IndexOfName(out_, "bench sink");
        if (i < 0 || o < 0) return false;
        in_.SetPort(i);
        in_.SetUsing(true);
        out_.SetPort(o);
        out_.SetUsing(true);
        return in_.OpenResult() == 0 && out_.OpenResult() == 0;
    }
    ~Kestivar() {
        in_.SetUsing(false);
        out_.SetUsing(false);
    }

  private:
    bool installed_;  // the driver first: the ports list its devices
    TMidiIn in_;
    TMidiOut out_;
    Forwarder forwarder_;
};

struct Row {
    const char* name;
    std::vector<double> idle, loaded;  // seconds per round trip
};

bool measure(Peer& peer, int trips, std::vector<double>& into) {
    if (!peer.warmUp()) return false;
    unsigned char velocity = 1;
    for (int i = 0; i < trips; ++i) {
        const auto begin = Clock::now();
        if (!peer.roundTrip(velocity)) return false;
        into.push_back(std::chrono::duration<double>(Clock::now() - begin).count());
        velocity = static_cast<unsigned char>(velocity % 127 + 1);
    }
    return true;
}

// The kernel's clock source: what a clock read costs depends on it (an
// emulated machine with several CPUs often has no usable TSC).
std::string clockSource() {
    char name[64] = "unknown";
    if (std::FILE* f =
            std::fopen("/sys/devices/system/clocksource/clocksource0/current_clocksource", "r")) {
        if (std::fscanf(f, "%63s", name) != 1) std::snprintf(name, sizeof name, "unknown");
        std::fclose(f);
    }
    return name;
}

double quantile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
    const int trips = argc > 1 ? std::max(10, std::atoi(argv[1])) : 1000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    // Every thread of ours on the first CPU, the threads it starts included:
    // a wake-up across the emulator's CPUs costs milliseconds and varies a
    // hundredfold, which would hide what is measured here.
    pinTo(0);
    // The drivers start their threads at once: before this thread turns
    // real-time, so that the normal one's threads stay at normal priority.
    using Scheduling = mm::AlsaDriver::Scheduling;
    auto normal = mm::AlsaDriver::connect(Scheduling::Normal);
    auto realTime = mm::AlsaDriver::connect(Scheduling::RealTimeWhenAllowed);
    Peer peer;
    if (!normal || !realTime || !peer.seq) {
        std::fprintf(stderr, "the ALSA sequencer does not open here\n");
        return 77;
    }
    sched_param top{};
    top.sched_priority = kPeerPriority;
    const bool peerRealTime = sched_setscheduler(0, SCHED_FIFO, &top) == 0;
    const std::string kestivarPolicy = realTime->inputThreadPolicy();
    // Their threads wait for the whole run, as Kestivar's input thread does,
    // and are connected only for their rows.
    BareForwarder bareNormal(peer), bareRealTime(peer, kRealTime);
    if (!bareNormal.ok() || !bareRealTime.ok()) {
        std::fprintf(stderr, "the ALSA sequencer does not open here\n");
        return 77;
    }
    bareNormal.disconnect();
    bareRealTime.disconnect();

    Row rows[] = {{"direct subscription", {}, {}},
                  {"bare forwarder, normal", {}, {}},
                  {"bare forwarder, SCHED_FIFO 60", {}, {}},
                  {"Kestivar, normal", {}, {}},
                  {"Kestivar, real-time when allowed", {}, {}}};
    // One path at a time, each round over all paths and both conditions, so
    // slow drift of the host spreads over every row alike; each row begins
    // with round trips that are not counted.
    auto runRow = [&](std::size_t r, std::vector<double>& into) {
        switch (r) {
            case 0: {
                snd_seq_connect_to(peer.seq, peer.source, peer.client, peer.sink);
                const bool ok = measure(peer, trips, into);
                snd_seq_disconnect_to(peer.seq, peer.source, peer.client, peer.sink);
                return ok;
            }
            case 1:
            case 2: {
                BareForwarder& fwd = r == 2 ? bareRealTime : bareNormal;
                fwd.connect();
                const bool ok = measure(peer, trips, into);
                fwd.disconnect();
                return ok;
            }
            default: {
                Kestivar k(r == 3 ? normal : realTime);
                return k.open() && measure(peer, trips, into);
            }
        }
    };
    const long cpus = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
    // The forwarders of one priority side by side; every other round runs
    // backwards, so that no row always follows the same one.
    constexpr std::size_t kOrder[] = {0, 1, 3, 2, 4};
    for (int round = 0; round < rounds; ++round) {
        auto row = [&](std::size_t k) {
            return kOrder[round % 2 == 0 ? k : std::size(kOrder) - 1 - k];
        };
        for (std::size_t k = 0; k < std::size(rows); ++k)
            if (!runRow(row(k), rows[row(k)].idle))
                return std::fprintf(stderr, "no event came back\n"), 1;
        Load load(cpus);
        for (std::size_t k = 0; k < std::size(rows); ++k)
            if (!runRow(row(k), rows[row(k)].loaded))
                return std::fprintf(stderr, "no event came back\n"), 1;
    }
    mm::installDriver(std::make_shared<mm::NullDriver>());

    const double unit = quantile(rows[0].idle, 0.5);
    std::printf(
        "%d CPUs, all our threads on CPU 0, a busy loop on each CPU when loaded; "
        "%d round trips per row and condition\n",
        static_cast<int>(cpus), trips * rounds);
    std::printf("measuring client: %s; Kestivar's input thread: %s; clock source: %s\n",
                peerRealTime ? "SCHED_FIFO 70" : "normal", kestivarPolicy.c_str(),
                clockSource().c_str());
    std::printf("times as multiples of the idle direct subscription's median\n\n");
    std::printf("%-34s %9s %9s %9s   %9s %9s %9s\n", "", "idle med", "p99", "max", "load med",
                "p99", "max");
    for (const Row& row : rows) {
        std::printf("%-34s", row.name);
        for (const auto* v : {&row.idle, &row.loaded})
            std::printf(" %9.2f %9.2f %9.2f  ", quantile(*v, 0.5) / unit, quantile(*v, 0.99) / unit,
                        quantile(*v, 1.0) / unit);
        std::printf("\n");
    }
    std::printf("\nKestivar / bare forwarder at the same priority\n");
    for (std::size_t k : {3u, 4u}) {
        const Row& a = rows[k];
        const Row& b = rows[k - 2];
        std::printf("%-34s", a.name);
        for (auto which : {&Row::idle, &Row::loaded})
            std::printf(" %9.2f %9.2f %9.2f  ", quantile(a.*which, 0.5) / quantile(b.*which, 0.5),
                        quantile(a.*which, 0.99) / quantile(b.*which, 0.99),
                        quantile(a.*which, 1.0) / quantile(b.*which, 1.0));
        std::printf("\n");
    }
    return 0;
}
