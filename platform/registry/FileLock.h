// An exclusive lock on an open file, waited for at most a given time.
#pragma once

#include <chrono>

namespace kestivar::registry {

enum class LockOutcome { Taken, Busy, Failed };

// Takes flock(LOCK_EX) on fd. When another open file holds it, a helper
// thread blocks in the kernel's lock call so that the caller is woken the
// moment the lock is granted, or gives up after timeout and answers Busy; a
// lock granted after that is dropped by the helper at once.
LockOutcome LockExclusive(int fd, std::chrono::milliseconds timeout);

}  // namespace kestivar::registry
