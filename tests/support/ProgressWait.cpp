/*
 * Polls a condition until it holds, giving up only once the progress count has stood still longer
 * than the stall time.
 */
#include "ProgressWait.h"

#include <thread>

namespace testwait {

bool Until(const std::function<bool()>& done, const Progress& progress,
           std::chrono::milliseconds stall, const Pause& pause) {
    using Clock = std::chrono::steady_clock;
    std::uint64_t seen = progress ? progress() : 0;
    Clock::time_point moved = Clock::now();
    while (!done()) {
        if (progress) {
            const std::uint64_t now = progress();
            if (now != seen) {
                seen = now;
                moved = Clock::now();
            }
        }
        // Checks done once more, so work finishing just as the stall runs out still counts as
        // success.
        if (Clock::now() - moved > stall) return done();
        if (pause)
            pause();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace testwait
