#pragma once

#include "platform/ThreadSync.h"
#include "update/run/DepotPhase.h"
#include "update/sink/ChunkAssembly.h"

#include <atomic>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace update {

class ChunkArrivals;
class ChunkIndex;
class ChunkStore;
class RunContext;
struct DepotRelease;

// Writes every item not written yet on every worker, the next file to whichever is free; a
// chunk that neither an installed file nor the store holds is fetched by the writer itself.
void WriteFiles(RunContext& run, const DepotRelease& depot, std::vector<Item>& items,
                const ChunkSources& sources, ChunkStore& store, ChunkIndex& index, Failure& failure,
                bool* wrote);

// Writes the files of several chunks while their chunks are being fetched, each chunk read from
// the store once it has arrived: a large file's writing then runs beside its fetch instead of
// after it. A file that needs a chunk which does not arrive (the server has none, the fetch
// failed or stopped) is left unwritten, for WriteFiles.
class WritingWhileFetching {
public:
    WritingWhileFetching(RunContext& run, std::vector<Item>& items, const ChunkSources& sources,
                         const ChunkStore& store, const ChunkArrivals& arrivals, ChunkIndex& index,
                         platform::Mutex& indexLock, Failure& failure);
    // Waits for the writers; they end once `arrivals` is closed, if not before.
    ~WritingWhileFetching();
    WritingWhileFetching(const WritingWhileFetching&) = delete;
    WritingWhileFetching& operator=(const WritingWhileFetching&) = delete;

    void Join();
    int written() const { return written_.load(); }

private:
    void Write();

    RunContext& run_;
    const ChunkSources& sources_;
    const ChunkStore& store_;
    const ChunkArrivals& arrivals_;
    ChunkIndex& index_;
    platform::Mutex& indexLock_;
    Failure& failure_;
    std::vector<Item*> pending_;
    std::atomic<std::size_t> next_{0};
    std::atomic<int> written_{0};
    std::vector<std::thread> threads_;
};

} // namespace update
