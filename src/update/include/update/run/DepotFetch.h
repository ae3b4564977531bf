#pragma once

#include "update/run/DepotPhase.h"
#include "update/sink/ChunkAssembly.h"

#include <cstddef>
#include <set>
#include <vector>

namespace update {

class ChunkIndex;
class ChunkStore;
class RunContext;
struct DepotRelease;

// The chunk fetch's workers at most (one per core below it): more than the decoders of a
// transfer, since a chunk is little work and each file of one chunk costs the system calls of
// its own (a fresh install of the bench's 16,000 files: 0.68 s on four, 0.51 s on eight).
inline constexpr std::size_t kMaxFetchWorkers = 8;

// Fetches `missing` into the store on every worker, the chunks dealt out in turn so that all of
// them move through the list together (a file's chunks then arrive roughly in its order, which
// lets its writer follow close behind). Chunks the server answers 404 go to `notFound`.
// A chunk that is the whole of files of one chunk is written to those files as it comes, on the
// worker that fetched it; it is kept in the store only when a file of several chunks needs it
// too. Files of several chunks are written while their chunks come (WritingWhileFetching).
void FetchChunks(RunContext& run, const DepotRelease& depot, const std::vector<ChunkRef>& missing,
                 const std::vector<std::size_t>& itemOfChunk, std::vector<Item>& items,
                 const ChunkSources& sources, ChunkStore& store, ChunkIndex& index,
                 std::set<Sha256>& notFound, Failure& failure, bool* wrote);

// A chunk that may come as a patch: from one the player has as a whole file (DepotLayout.h),
// or from chunks of the file's earlier release (ChunkPatchList.h).
struct PatchJob {
    ChunkRef chunk;
    Sha256 from;                     // the reference's key
    std::vector<ChunkRef> reference; // none: `from` is a whole installed file
    std::size_t item;
};

// Fetches each chunk of `jobs` as a patch from the chunk the player has and keeps it in the
// store. Returns the jobs that did not work out (the server has no such patch, or it does not
// rebuild the chunk from what the player has), for their chunks to be fetched themselves.
std::vector<PatchJob> FetchPatches(RunContext& run, const DepotRelease& depot,
                                   const std::vector<PatchJob>& jobs, const ChunkSources& sources,
                                   const std::vector<Item>& items, ChunkStore& store,
                                   Failure& failure);

} // namespace update
