// Counts notices one thread gives and another waits for. The waiter reads the
// count, looks for what it waits for, and sleeps until the count has moved
// past what it read or a deadline passes. The giver holds the lock only to
// count, so it never waits on anything the waiter does meanwhile.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace mm {

class NoticeCount {
  public:
    void notice() {
        {
            std::lock_guard lock(mutex_);
            ++count_;
        }
        moved_.notify_all();
    }
    std::uint64_t count() const {
        std::lock_guard lock(mutex_);
        return count_;
    }
    // True once a notice came after `seen` was read; false at the deadline.
    bool waitPast(std::uint64_t seen, std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        return moved_.wait_until(lock, deadline, [&] { return count_ != seen; });
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable moved_;
    std::uint64_t count_ = 0;
};

}  // namespace mm
