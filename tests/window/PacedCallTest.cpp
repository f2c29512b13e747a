// The wake-up the status bar uses: signals from another thread run the call
// on this one, merged and paced, the last signal's value always shown, and
// nothing runs or wakes up without a signal.
#include "platform/vcl/PacedCall.h"
#include "tests/support/QtTestEnvironment.h"

#include <gtest/gtest.h>

#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Shown {
    std::atomic<int> posted{0};  // the newest value, written by the signalling thread
    int seen = 0;                // the newest value the call has taken
    int runs = 0;                // runs that found something
    int calls = 0;
    std::thread::id thread;
    bool take() {
        ++calls;
        thread = std::this_thread::get_id();
        const int v = posted.load(std::memory_order_acquire);
        if (v == seen) return false;
        seen = v;
        ++runs;
        return true;
    }
};

TEST(PacedCall, SignalsFromAnotherThreadAreMergedPacedAndEndOnTheLast) {
    constexpr auto kPace = 20ms;
    Shown shown;
    TPacedCall call([&] { return shown.take(); }, kPace);
    constexpr int kSignals = 20000;
    const auto begin = Clock::now();
    std::thread sender([&] {
        for (int i = 1; i <= kSignals; ++i) {
            shown.posted.store(i, std::memory_order_release);
            call.Signal();
        }
    });
    ASSERT_TRUE(qttest::WaitInLoop([&] { return shown.seen == kSignals; },
                                   [&] { return std::uint64_t(shown.posted.load()); }))
        << shown.seen;
    sender.join();
    const auto elapsed = Clock::now() - begin;
    EXPECT_EQ(shown.thread, std::this_thread::get_id());
    // One run at once, then at most one per pace: never one per signal.
    EXPECT_LE(shown.runs, 2 + static_cast<int>(elapsed / kPace)) << shown.runs;

    // With no more signals the loop makes no more calls, not even empty ones
    // (the pause's end may look once more first).
    QTest::qWait(5 * static_cast<int>(kPace.count()));
    const int settled = shown.calls;
    QTest::qWait(5 * static_cast<int>(kPace.count()));
    EXPECT_EQ(shown.calls, settled);

    // A later single signal is shown, without waiting for any tick.
    shown.posted.store(kSignals + 1, std::memory_order_release);
    call.Signal();
    ASSERT_TRUE(qttest::WaitInLoop([&] { return shown.seen == kSignals + 1; }));
}

TEST(PacedCall, TheLastSignalOfEveryBurstIsShownWhateverTheGapBefore) {
    // Bursts that end just before, at and after the moment the call steps
    // down to quiet: a signal that meets that step must still be shown.
    constexpr auto kPace = 5ms;
    Shown shown;
    TPacedCall call([&] { return shown.take(); }, kPace);
    int value = 0;
    for (int round = 0; round < 40; ++round) {
        const auto gap = std::chrono::microseconds(500 * (round % 25));
        std::thread sender([&] {
            for (int i = 0; i < 50; ++i) {
                shown.posted.store(++value, std::memory_order_release);
                call.Signal();
            }
            std::this_thread::sleep_for(gap);
            shown.posted.store(++value, std::memory_order_release);
            call.Signal();
        });
        // Runs the loop while the sender works, as the window does.
        ASSERT_TRUE(qttest::WaitInLoop([&] { return shown.seen == 51 * (round + 1); }))
            << "round " << round << ": " << shown.seen;
        sender.join();
    }
}

}  // namespace
