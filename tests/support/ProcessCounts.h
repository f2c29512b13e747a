// What a process holds, counted from /proc: to see that threads and open
// descriptors come back to what they were.
#pragma once

#include <string>

// Entries of a /proc directory, "." and ".." left out.
int EntriesIn(const std::string& dir);

// Of the calling process.
inline int ThreadCount() {
    return EntriesIn("/proc/self/task");
}
inline int DescriptorCount() {
    return EntriesIn("/proc/self/fd");
}
