#include "update/transport/ChunkArrivals.h"

namespace update {

ChunkArrivals::ChunkArrivals(const std::vector<ChunkRef>& coming) {
    for (const ChunkRef& chunk : coming)
        coming_.insert(chunk.digest);
}

void ChunkArrivals::Settled(const Sha256& digest) {
    {
        std::lock_guard guard(lock_);
        if (coming_.erase(digest) == 0)
            return;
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

bool ChunkArrivals::Wait(const Sha256& digest, const std::atomic<bool>& giveUp) const {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] {
        return !coming_.count(digest) || closed_ || giveUp.load(std::memory_order_acquire);
    });
    return !coming_.count(digest);
}

void ChunkArrivals::Interrupt() const {
    // Taken so that a waiter between its check and its sleep does not miss the call.
    { std::lock_guard guard(lock_); }
    changed_.notify_all();
}

} // namespace update
