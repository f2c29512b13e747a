// Calls posted from other threads (TQueuedCall) run on the thread of a Qt
// event loop: the post wakes the loop through an eventfd it watches. The
// descriptor lives as long as the process, so a late post never writes to a
// descriptor that has been reused.
#pragma once

#include <QSocketNotifier>

#include <memory>

// Makes every later post wake the loop; before the first post.
void RouteQueuedCallsToLoop() noexcept;

// Watches the descriptor from the calling thread's event loop, which then
// runs the posted calls, those posted before it too; null without an
// eventfd.
std::unique_ptr<QSocketNotifier> WatchQueuedCalls();
