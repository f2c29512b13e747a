// Test control of the global memory functions.
#pragma once

namespace mm {
// The next `count` calls of GlobalAlloc fail.
void failNextGlobalAllocs(int count) noexcept;
// Blocks from GlobalAlloc not yet freed.
int liveGlobalBlocks() noexcept;
}  // namespace mm
