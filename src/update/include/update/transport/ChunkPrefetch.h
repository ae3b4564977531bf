#pragma once

#include "platform/ThreadSync.h"
#include "update/manifest/ChunkList.h"
#include "update/sink/ChunkAssembly.h"

#include <QByteArray>

#include <atomic>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace update {

class ChunkArrivals;
class ChunkStore;

// Reads and decodes the stored chunks of one file ahead of its assembly, on a few threads of
// its own, in the file's order and at most a window of chunks ahead: the assembly of a large
// file then only writes and hashes, instead of reading, decoding and checking every chunk in
// turn on its one thread.
class ChunkPrefetch {
public:
    // `chunks`: the chunks the assembly will ask for, in its order (those no installed file has).
    // With `arrivals`, a chunk still being fetched is waited for before it is read.
    ChunkPrefetch(const ChunkStore& store, std::vector<ChunkRef> chunks, std::size_t threads,
                  const ChunkArrivals* arrivals = nullptr);
    ~ChunkPrefetch();
    ChunkPrefetch(const ChunkPrefetch&) = delete;
    ChunkPrefetch& operator=(const ChunkPrefetch&) = delete;

    // The chunk's bytes when it is the next one of the list and the store held it whole under
    // its name; none otherwise (the caller then finds it on its own).
    std::optional<QByteArray> Take(const ChunkRef& chunk);

private:
    void Work();

    const ChunkStore& store_;
    const std::vector<ChunkRef> chunks_;
    const ChunkArrivals* const arrivals_;
    platform::Mutex lock_;
    platform::ConditionVariable changed_;
    std::size_t handedOut_ = 0; // chunks given to a thread
    std::size_t taken_ = 0;     // chunks the assembly took
    std::map<std::size_t, std::optional<QByteArray>> ready_;
    std::atomic<bool> stopping_{false};
    std::vector<std::thread> threads_;
};

// The files of this many chunks or more are worth a prefetch.
inline constexpr std::size_t kPrefetchFromChunks = 32;

} // namespace update
