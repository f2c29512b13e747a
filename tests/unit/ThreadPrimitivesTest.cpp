// The two ways a closer waits for another thread to be out: ActiveCalls for
// calls inside an object, GracePeriod for a thread that works in turns.
#include "platform/mmsystem/sync/ActiveCalls.h"
#include "platform/mmsystem/sync/GracePeriod.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using mm::ActiveCalls;
using mm::GracePeriod;

TEST(ActiveCallsTest, WaitIdleReturnsOnlyAfterTheLastCallLeft) {
    ActiveCalls calls;
    calls.waitIdle();  // idle: returns at once
    calls.enter();
    calls.enter();
    std::atomic<int> left{0};
    std::atomic<int> seenOnReturn{-1};
    std::thread closer([&] {
        calls.waitIdle();
        seenOnReturn = left.load();
    });
    std::this_thread::sleep_for(20ms);  // give the closer time to block
    left = 1;
    calls.leave();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(seenOnReturn.load(), -1) << "one call is still inside";
    left = 2;
    calls.leave();
    closer.join();
    EXPECT_EQ(seenOnReturn.load(), 2);
    EXPECT_TRUE(calls.idle());
}

// Callers enter, check that the object is still there, use it and leave; the
// closer marks it gone and waits. Nobody may use it after waitIdle returned.
TEST(ActiveCallsTest, NoCallIsInsideOnceAClosersWaitReturns) {
    ActiveCalls calls;
    std::atomic<bool> open{false};
    std::atomic<bool> closed{false};
    std::atomic<bool> stop{false};
    std::atomic<long> usesAfterClose{0};
    std::atomic<long> uses{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 2; ++t)
        callers.emplace_back([&] {
            while (!stop.load()) {
                {
                    ActiveCalls::Scope inside(calls);
                    if (open.load()) {
                        ++uses;
                        if (closed.load()) ++usesAfterClose;
                    }
                }
                std::this_thread::yield();
            }
        });
    for (int round = 0; round < 1000; ++round) {
        const long before = uses.load();
        open = true;
        while (uses.load() == before) std::this_thread::yield();  // one use at least
        open = false;
        calls.waitIdle();
        closed = true;
        std::this_thread::yield();
        closed = false;
    }
    stop = true;
    for (auto& c : callers) c.join();
    EXPECT_EQ(usesAfterClose.load(), 0);
}

// Two closers wait at once while calls come and go; the first one out takes
// the waiters' mark off, which must never leave the other asleep.
TEST(ActiveCallsTest, EveryWaiterReturnsWhenSeveralWaitAtOnce) {
    ActiveCalls calls;
    for (int round = 0; round < 500; ++round) {
        calls.enter();
        std::atomic<int> returned{0};
        std::thread a([&] {
            calls.waitIdle();
            ++returned;
        });
        std::thread b([&] {
            calls.waitIdle();
            ++returned;
        });
        calls.enter();  // another call comes and goes while they wait
        calls.leave();
        EXPECT_EQ(returned.load(), 0) << "round " << round;
        calls.leave();
        calls.enter();  // a new call at once: a waiter still inside may wait for it too
        calls.leave();
        a.join();
        b.join();
        EXPECT_EQ(returned.load(), 2);
        EXPECT_TRUE(calls.idle());
    }
}

// The wait with a limit and the one without behave alike while turns end.
bool waitWithLimit(GracePeriod& g) {
    return g.waitTurnOut(10s);
}
bool waitWithoutLimit(GracePeriod& g) {
    g.waitTurnOut();
    return true;
}

TEST(GracePeriodTest, ReturnsAtOnceOutsideATurnAndAfterTheTurnInside) {
    for (auto wait : {waitWithLimit, waitWithoutLimit}) {
        GracePeriod grace;
        EXPECT_TRUE(wait(grace));
        grace.beginTurn();
        EXPECT_TRUE(grace.inTurn());
        std::atomic<bool> ended{false};
        std::atomic<int> result{-1};
        std::thread closer([&] { result = wait(grace) && ended.load() ? 1 : 0; });
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(result.load(), -1) << "the turn has not ended";
        ended = true;
        grace.endTurn();
        closer.join();
        EXPECT_EQ(result.load(), 1);
        EXPECT_FALSE(grace.inTurn());
    }
}

TEST(GracePeriodTest, ATimedOutWaitLeavesNothingBehindForTheNextOne) {
    GracePeriod grace;
    grace.beginTurn();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(grace.waitTurnOut(50ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
    grace.endTurn();
    grace.beginTurn();
    std::atomic<bool> ended{false};
    std::atomic<int> result{-1};
    std::thread closer([&] { result = grace.waitTurnOut(10s) && ended.load() ? 1 : 0; });
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(result.load(), -1) << "no stale post may end this wait";
    ended = true;
    grace.endTurn();
    closer.join();
    EXPECT_EQ(result.load(), 1);
}

// A turn thread reads a flag each turn; a closer clears it and waits. No turn
// may see the flag set after the closer's wait returned.
TEST(GracePeriodTest, NoTurnSeesAClearedFlagSetOnceTheWaitReturned) {
    for (auto wait : {waitWithLimit, waitWithoutLimit}) {
        GracePeriod grace;
        std::atomic<bool> active{true};
        std::atomic<bool> waited{false};
        std::atomic<bool> stop{false};
        std::atomic<long> staleReads{0};
        std::atomic<long> turns{0};
        std::thread turnThread([&] {
            while (!stop.load()) {
                grace.beginTurn();
                if (active.load() && waited.load()) ++staleReads;
                ++turns;
                grace.endTurn();
                std::this_thread::yield();
            }
        });
        long failedWaits = 0;
        for (int round = 0; round < 1000; ++round) {
            const long before = turns.load();
            while (turns.load() == before) std::this_thread::yield();  // a turn at least
            active = false;
            if (!wait(grace)) ++failedWaits;
            waited = true;
            std::this_thread::yield();
            waited = false;
            active = true;
        }
        stop = true;
        turnThread.join();
        EXPECT_EQ(failedWaits, 0);
        EXPECT_EQ(staleReads.load(), 0);
        EXPECT_GT(turns.load(), 0);
    }
}

}  // namespace
