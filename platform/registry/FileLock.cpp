#include "FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace kestivar::registry {
namespace {

struct LockWait {
    std::mutex mutex;
    std::condition_variable granted;
    bool done = false;
    bool taken = false;
    bool abandoned = false;
};

int FlockRetrying(int fd, int operation) {
    int r;
    do {
        r = ::flock(fd, operation);
    } while (r != 0 && errno == EINTR);
    return r;
}

}  // namespace

LockOutcome LockExclusive(int fd, std::chrono::milliseconds timeout) {
    if (FlockRetrying(fd, LOCK_EX | LOCK_NB) == 0) return LockOutcome::Taken;
    if (errno != EWOULDBLOCK) return LockOutcome::Failed;

    // The helper blocks on a descriptor of its own for the same open file, so
    // the lock it is granted is the caller's, and closing its descriptor keeps
    // it there; once the caller has given up, that close drops the lock.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return LockOutcome::Failed;
    auto wait = std::make_shared<LockWait>();
    try {
        std::thread([wait, own] {
            const bool got = FlockRetrying(own, LOCK_EX) == 0;
            {
                std::lock_guard<std::mutex> lock(wait->mutex);
                wait->done = true;
                wait->taken = got && !wait->abandoned;
            }
            wait->granted.notify_one();
            ::close(own);
        }).detach();
    } catch (const std::system_error&) {
        ::close(own);
        return LockOutcome::Failed;
    }
    std::unique_lock<std::mutex> lock(wait->mutex);
    if (wait->granted.wait_for(lock, timeout, [&] { return wait->done; }))
        return wait->taken ? LockOutcome::Taken : LockOutcome::Failed;
    wait->abandoned = true;
    return LockOutcome::Busy;
}

}  // namespace kestivar::registry
