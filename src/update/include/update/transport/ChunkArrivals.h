#pragma once

#include "platform/ThreadSync.h"
#include "update/manifest/ChunkList.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace update {

// Which of the chunks being fetched are in the store yet: a file of several chunks can then be
// written while its chunks come, each read from the store once it is there, instead of after
// the whole fetch.
class ChunkArrivals {
public:
    // `coming`: the chunks the fetch will keep in the store.
    explicit ChunkArrivals(const std::vector<ChunkRef>& coming);

    // `digest` was kept in the store, or will not be (the server has none).
    void Settled(const Sha256& digest);
    // The fetch ended, however: what did not arrive will not.
    void Close();

    // Waits until `digest` is settled: true once it is, or at once when it was never coming (the
    // store may have it from before); false when the fetch ended without it or `giveUp` became
    // true (whoever sets it calls Interrupt to be heard). The store is then read for it.
    bool Wait(const Sha256& digest, const std::atomic<bool>& giveUp) const;
    // Wakes the waiters to look at their `giveUp` again.
    void Interrupt() const;

private:
    mutable platform::Mutex lock_;
    mutable platform::ConditionVariable changed_;
    // Where `digest` is in `coming_`; its size when it is not there.
    std::size_t IndexOf(const Sha256& digest) const;

    std::vector<Sha256> coming_; // sorted: a large file's chunks are tens of thousands
    std::vector<char> settled_;  // for each of them
    bool closed_ = false;
};

} // namespace update
