/*
 * Gives libbzip2 an allocator that keeps freed blocks for the next decoder instead of returning
 * them to the heap. Blocks move between live_, in use by libbzip2, and spare_, waiting for a
 * request of the same size. No lock guards the lists, so an object must not serve two threads at
 * once.
 */
#include "update/codec/BzipMemory.h"

#include <algorithm>
#include <cstdlib>

namespace update {

namespace {

// More spare blocks than a decoder holds at once are never reused.
constexpr std::size_t kSpareLimit = 4;

} // namespace

// Live blocks are freed too, so streams attached here must have ended by now.
BzipMemory::~BzipMemory() {
    ReleaseSpare();
    for (const auto& block : live_)
        std::free(block.first);
}

void BzipMemory::ReleaseSpare() {
    for (const auto& block : spare_)
        std::free(block.first);
    spare_.clear();
}

// Has to come before the stream's init call, which allocates through these pointers. The stream
// keeps this object's address, so the object must not move meanwhile.
void BzipMemory::Attach(bz_stream& strm) {
    strm.bzalloc = &BzipMemory::Allocate;
    strm.bzfree = &BzipMemory::Release;
    strm.opaque = this;
}

void* BzipMemory::Allocate(void* self, int items, int size) {
    auto& memory = *static_cast<BzipMemory*>(self);
    const std::size_t bytes = static_cast<std::size_t>(items) * static_cast<std::size_t>(size);
    // Only an exact size matches, so a block's recorded size stays true through reuse.
    auto spare = std::find_if(memory.spare_.begin(), memory.spare_.end(),
                              [bytes](const auto& block) { return block.second == bytes; });
    void* block;
    if (spare != memory.spare_.end()) {
        block = spare->first;
        memory.spare_.erase(spare);
    } else {
        block = std::malloc(bytes);
        if (!block)
            return nullptr;
    }
    memory.live_.emplace_back(block, bytes);
    return block;
}

void BzipMemory::Release(void* self, void* block) {
    auto& memory = *static_cast<BzipMemory*>(self);
    auto live = std::find_if(memory.live_.begin(), memory.live_.end(),
                             [block](const auto& b) { return b.first == block; });
    if (live == memory.live_.end()) {
        std::free(block);
        return;
    }
    memory.spare_.push_back(*live);
    memory.live_.erase(live);
    // The oldest spare goes first: a fifth block pushes out the one at the front.
    if (memory.spare_.size() > kSpareLimit) {
        std::free(memory.spare_.front().first);
        memory.spare_.erase(memory.spare_.begin());
    }
}

} // namespace update
