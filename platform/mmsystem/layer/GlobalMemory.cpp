// GlobalAlloc and friends: a block is a small header followed by the data;
// the handle is the header's address, the locked address that of the data.
#include "GlobalMemory.h"

#include "platform/mmsystem/mmsystem.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

constexpr std::uint32_t kMagic = 0x4B4D454D;  // "KMEM"

struct alignas(std::max_align_t) BlockHeader {
    std::uint32_t magic;
    std::size_t size;
};

std::atomic<int> gFailNext{0};
std::atomic<int> gLive{0};

BlockHeader* header(HGLOBAL h) noexcept {
    auto* b = static_cast<BlockHeader*>(h);
    return (b && b->magic == kMagic) ? b : nullptr;
}

}  // namespace

namespace mm {
void failNextGlobalAllocs(int count) noexcept {
    gFailNext.store(count);
}
int liveGlobalBlocks() noexcept {
    return gLive.load();
}
}  // namespace mm

HGLOBAL GlobalAlloc(UINT uFlags, std::size_t dwBytes) {
    (void)uFlags;  // every block is movable and shareable here alike
    int fail = gFailNext.load();
    while (fail > 0 && !gFailNext.compare_exchange_weak(fail, fail - 1)) {
    }
    if (fail > 0) return nullptr;
    void* raw = std::calloc(1, sizeof(BlockHeader) + dwBytes);
    if (!raw) return nullptr;
    auto* b = new (raw) BlockHeader{kMagic, dwBytes};
    gLive.fetch_add(1);
    return b;
}

void* GlobalLock(HGLOBAL hMem) {
    BlockHeader* b = header(hMem);
    return b ? static_cast<void*>(b + 1) : nullptr;
}

HGLOBAL GlobalHandle(const void* pMem) {
    if (!pMem) return nullptr;
    auto* b = const_cast<BlockHeader*>(static_cast<const BlockHeader*>(pMem) - 1);
    return header(b);
}

HGLOBAL GlobalFree(HGLOBAL hMem) {
    BlockHeader* b = header(hMem);
    if (!b) return hMem;  // not a block of ours: failure
    b->magic = 0;
    std::free(b);
    gLive.fetch_sub(1);
    return nullptr;
}
