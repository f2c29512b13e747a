// The thread that makes the calls that may wait on a server: a call that does
// not answer in time is given up, later calls fail at once until the thread
// is back, what a given-up call made is taken back, and a stuck thread is
// left behind by stop() without losing what it still uses.
#include "platform/mmsystem/jack/ServerCalls.h"

#include "tests/support/ProgressWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <semaphore>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A job that blocks the thread until let go, as a call into a stopped server.
struct Block {
    std::binary_semaphore entered{0};
    std::binary_semaphore letGo{0};
    int run() {
        entered.release();
        letGo.acquire();
        return 7;
    }
};

TEST(ServerCallsTest, AStuckCallIsGivenUpLaterCallsFailAtOnceAndItsResultIsTakenBack) {
    std::atomic<int> changes{0};
    mm::ServerCalls calls({}, [&] { ++changes; });
    Block block;
    std::atomic<int> undone{0};
    const auto start = Clock::now();
    const std::optional<int> r =
        calls.call<int>([&] { return block.run(); }, [&](int& v) { undone = v; }, 200ms);
    const auto waited = Clock::now() - start;
    EXPECT_FALSE(r.has_value());
    EXPECT_GE(waited, 200ms);
    EXPECT_FALSE(calls.answering());
    EXPECT_EQ(changes.load(), 1);

    const auto again = Clock::now();
    EXPECT_FALSE(calls.call<int>([] { return 1; }, {}, 5s).has_value());
    EXPECT_LT(Clock::now() - again, 100ms) << "a call waited on a stuck thread";
    EXPECT_EQ(changes.load(), 1) << "told once";

    block.letGo.release();
    // The given-up job returns: its result is taken back and the thread
    // answers again, which is told.
    ASSERT_TRUE(testwait::Until([&] { return calls.answering(); }));
    EXPECT_EQ(undone.load(), 7);
    EXPECT_EQ(changes.load(), 2);
    EXPECT_EQ(calls.call<int>([] { return 2; }, {}, 5s).value_or(0), 2);
}

TEST(ServerCallsTest, PostedJobsRunInOrderBeforeStopEnds) {
    std::vector<int> order;
    {
        mm::ServerCalls calls({}, {});
        for (int i = 0; i < 5; ++i) calls.post([&order, i] { order.push_back(i); });
        EXPECT_TRUE(calls.stop(5s));
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(ServerCallsTest, StopLeavesAStuckThreadBehindKeepingWhatItUses) {
    auto block = std::make_shared<Block>();
    std::weak_ptr<Block> kept = block;
    auto calls =
        std::make_unique<mm::ServerCalls>(mm::ServerCalls::Tend{}, std::function<void()>{});
    calls->post([b = block.get()] { b->run(); });
    block->entered.acquire();
    const auto start = Clock::now();
    EXPECT_FALSE(calls->stop(100ms, block));
    EXPECT_LT(Clock::now() - start, 2s);
    calls.reset();  // the owner goes; the thread still runs the job
    Block* raw = block.get();
    block.reset();
    EXPECT_FALSE(kept.expired()) << "what the stuck job uses was freed";
    raw->letGo.release();
    // The thread ends by itself and lets go of what it kept.
    EXPECT_TRUE(testwait::Until([&] { return kept.expired(); }));
}

}  // namespace
