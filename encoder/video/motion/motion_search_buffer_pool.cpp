/*
 * Keeps freed buffer blocks for reuse by later buffers of the same size. Release parks a block
 * unless MaximumCount blocks are already parked (zero or less means no limit), and otherwise frees
 * it. Acquire hands back a parked block of exactly the requested size, or else allocates a new
 * aligned one. A mutex guards the free list, while allocation and freeing happen outside it, and
 * the destructor frees whatever is still parked.
 */
#include "encoder/video/motion/motion_search_buffer_pool.h"

#include "encoder/framework/aligned_memory.h"

namespace quillset {

TMotionSearchBufferPool::TMotionSearchBufferPool(int32_t maximumCount) : MaximumCount(maximumCount) {}

TMotionSearchBufferPool::~TMotionSearchBufferPool() {
    for (const TFreeBlock& free : FreeBlocks)
        FreeAligned(free.Block);
}

void* TMotionSearchBufferPool::Acquire(size_t size) {
    {
        std::lock_guard<std::mutex> guard(Lock);
        // Scans from the newest entry backwards, so the most recently released block of that size
        // is reused first; only an exact match counts, and a 1,000-byte request never takes a
        // 1,024-byte block.
        for (size_t i = FreeBlocks.size(); i-- > 0;) {
            if (FreeBlocks[i].Size == size) {
                void* block = FreeBlocks[i].Block;
                FreeBlocks.erase(FreeBlocks.begin() + static_cast<ptrdiff_t>(i));
                return block;
            }
        }
    }
    return AllocAligned(size);
}

void TMotionSearchBufferPool::Release(void* block, size_t size) {
    if (block == nullptr)
        return;
    {
        std::lock_guard<std::mutex> guard(Lock);
        if (MaximumCount <= 0 || FreeBlocks.size() < static_cast<size_t>(MaximumCount)) {
            FreeBlocks.push_back({block, size});
            return;
        }
    }
    // Reached only when the list is full; the block is freed after the lock is dropped.
    FreeAligned(block);
}

size_t TMotionSearchBufferPool::GetFreeCount() const {
    std::lock_guard<std::mutex> guard(Lock);
    return FreeBlocks.size();
}

} // namespace quillset
