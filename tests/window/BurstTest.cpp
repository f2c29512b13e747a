// A burst of forwarded messages: every one is sent at once, without the
// window's thread doing anything, and the panel ends on the last one.
#include "WindowFixture.h"

#include "tests/support/ProgressWait.h"

#include <chrono>
#include <future>

TEST_F(WindowTest, BurstIsForwardedWithoutTheWindowAndThePanelShowsTheLast) {
    StartUp();
    FormMain->ButtonStart->Click();
    drv->setRecordSends(false);
    constexpr int kCount = 10000;
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < kCount; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(0x90 | (i % 16)));
        bytes.push_back(static_cast<std::uint8_t>(i % 128));
        bytes.push_back(static_cast<std::uint8_t>((i / 128) % 128));
    }
    drv->injectBytes(0, bytes);
    std::promise<void> delivered;
    drv->post([&] { delivered.set_value(); });
    // This thread runs no loop meanwhile: had the forwarding waited for the
    // window, the burst would not get through (the sends would stall).
    std::future<void> done = delivered.get_future();
    ASSERT_TRUE(testwait::Until(
        [&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        [&] { return drv->sendCount(); }))
        << drv->sendCount() << " of " << kCount << " sent";
    EXPECT_EQ(drv->sendCount(), static_cast<std::uint64_t>(kCount));
    EXPECT_EQ(Panel(1), "");

    // i = 9999: 0x9F, 9999 % 128 = 0x0F, 9999 / 128 = 78 = 0x4E.
    EXPECT_TRUE(WaitFor([&] { return Panel(1) == "0x9F 0x0F 0x4E"; })) << Panel(1);
}
