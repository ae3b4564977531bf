/*
 * Lets threads wait for chunks that others are still bringing in. The constructor fixes a sorted
 * digest list with one flag per digest; Settled raises a flag, Close ends the waiting, and Wait
 * sleeps until either happens or the caller's own stop flag is set. The flags are guarded by the
 * lock, while the list is read without it.
 */
#include "update/transport/ChunkArrivals.h"

#include <algorithm>

namespace update {

ChunkArrivals::ChunkArrivals(const std::vector<ChunkRef>& coming) {
    coming_.reserve(coming.size());
    for (const ChunkRef& chunk : coming)
        coming_.push_back(chunk.digest);
    std::sort(coming_.begin(), coming_.end());
    // IndexOf searches by halves, so the order matters, and a digest named twice must share one
    // flag.
    coming_.erase(std::unique(coming_.begin(), coming_.end()), coming_.end());
    settled_.assign(coming_.size(), 0);
}

std::size_t ChunkArrivals::IndexOf(const Sha256& digest) const {
    const auto at = std::lower_bound(coming_.begin(), coming_.end(), digest);
    return at != coming_.end() && *at == digest ? static_cast<std::size_t>(at - coming_.begin())
                                                : coming_.size();
}

void ChunkArrivals::Settled(const Sha256& digest) {
    {
        std::lock_guard guard(lock_);
        const std::size_t i = IndexOf(digest);
        if (i == coming_.size() || settled_[i])
            return;
        settled_[i] = 1;
    }
    changed_.notify_all();
}

void ChunkArrivals::Close() {
    {
        std::lock_guard guard(lock_);
        closed_ = true;
    }
    changed_.notify_all();
}

// A digest not on the list is not waited for: the answer is true at once. After Close it is true
// only for what had settled.
bool ChunkArrivals::Wait(const Sha256& digest, const std::atomic<bool>& giveUp) const {
    const std::size_t i = IndexOf(digest); // the list itself never changes
    if (i == coming_.size())
        return true;
    std::unique_lock guard(lock_);
    changed_.wait(guard,
                  [&] { return settled_[i] || closed_ || giveUp.load(std::memory_order_acquire); });
    return settled_[i] != 0;
}

void ChunkArrivals::Interrupt() const {
    // Taken so that a waiter between its check and its sleep does not miss the call.
    { std::lock_guard guard(lock_); }
    changed_.notify_all();
}

} // namespace update
