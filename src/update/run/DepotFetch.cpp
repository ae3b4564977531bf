/*
 * Brings the chunks that are not at hand from the server and turns them into files or stored
 * frames. FetchPatches runs first and alone: it rebuilds chunks from installed data plus a patch,
 * and returns the jobs that came to nothing so that their chunks are fetched whole. FetchChunks
 * spreads the missing chunks over workers; a chunk that is an entire file is written at once from
 * memory, while chunks of larger files go to the ChunkStore, where WritingWhileFetching uses them
 * as ChunkArrivals reports them. The threads share one Failure; a chunk the server lacks goes into
 * `notFound` instead and does not end the fetch.
 */
#include "update/run/DepotFetch.h"

#include "platform/ThreadSync.h"
#include "update/codec/ZstdChunk.h"
#include "update/core/UpdateLog.h"
#include "update/manifest/ChunkPatchList.h"
#include "update/manifest/DepotEntries.h"
#include "update/manifest/DepotLayout.h"
#include "update/run/DepotWriting.h"
#include "update/sink/DepotFileWriter.h"
#include "update/transport/ChunkArrivals.h"
#include "update/transport/ChunkStore.h"
#include "update/transport/MultiGet.h"
#include "update/transport/ObjectFetch.h"
#include "update/transport/TransferPhase.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

namespace update {

namespace {

// HTTP/1.1 connections of the fetch's workers together, as many as four transfers keep.
constexpr std::size_t kDepotConnections = 4 * MultiGet::kConnections;

// Zero in the settings means one worker per hardware thread; `hardware_concurrency` may itself
// return 0, which the clamp lifts to 1.
std::size_t FetchWorkers(const RunContext& run) {
    const std::size_t wanted = run.settings.transfer.decoders;
    return std::clamp<std::size_t>(wanted ? wanted : std::thread::hardware_concurrency(), 1,
                                   kMaxFetchWorkers);
}

// The phase's progress: the bars count the bytes of the chunks fetched, the status line names
// the file a chunk is for.
class FetchProgress {
public:
    FetchProgress(TransferPhase& phase, const std::vector<Item>& items,
                  const std::vector<std::size_t>& itemOfChunk)
        : phase_(phase), items_(items), itemOf_(itemOfChunk) {}

    // `currentItem` and `itemBytes` belong to the calling worker, so no lock is needed for them
    // here. The count restarts at 0 whenever the worker's item changes, even when it comes back to
    // an earlier one.
    void Fetched(std::size_t slot, std::size_t chunk, std::uint32_t length,
                 std::size_t* currentItem, std::uint64_t* itemBytes) {
        const std::size_t item = itemOf_[chunk];
        if (item != *currentItem) {
            *currentItem = item;
            *itemBytes = 0;
            // The lengths added up are those of raw chunks, so the copy shown carries the raw
            // size; with the entry's own size the count and the total would be in different units.
            File shown = items_[item].entry;
            shown.size = items_[item].entry.rawSize;
            phase_.EntryStarted(slot, shown);
        }
        *itemBytes += length;
        phase_.Received(slot, length, *itemBytes);
    }

private:
    TransferPhase& phase_;
    const std::vector<Item>& items_;
    const std::vector<std::size_t>& itemOf_;
};

} // namespace

void FetchChunks(RunContext& run, const DepotRelease& depot, const std::vector<ChunkRef>& missing,
                 const std::vector<std::size_t>& itemOfChunk, std::vector<Item>& items,
                 const ChunkSources& sources, ChunkStore& store, ChunkIndex& index,
                 std::set<Sha256>& notFound, Failure& failure, bool* wrote) {
    // Files of a single chunk, by that chunk's digest. Files of equal content share a key, so one
    // fetched chunk writes them all. The pointers hold only while `items` is not resized.
    std::map<Sha256, std::vector<Item*>> wholeFiles;
    for (Item& item : items)
        if (!item.viaBz2 && item.chunks.size() == 1)
            wholeFiles[item.chunks[0].digest].push_back(&item);
    // Of those, the chunks a file of several chunks needs too (only they: a large file's chunks
    // would be a set of tens of thousands).
    std::set<Sha256> inLargerFiles;
    for (const Item& item : items)
        if (!item.viaBz2 && item.chunks.size() > 1)
            for (const ChunkRef& chunk : item.chunks)
                if (wholeFiles.count(chunk.digest))
                    inLargerFiles.insert(chunk.digest);
    // The chunks that will reach the store, and so the only ones a writer may expect. The
    // condition must stay the same as the one around `store.Keep` below, or a chunk would be
    // awaited that is not kept.
    std::vector<ChunkRef> kept;
    for (const ChunkRef& chunk : missing)
        if (inLargerFiles.count(chunk.digest) || !wholeFiles.count(chunk.digest))
            kept.push_back(chunk);
    // One lock for the index, shared by the fetch workers and the writers, since both settle files
    // through `SettleWrite`.
    platform::Mutex indexLock;
    std::atomic<int> written{0};
    ChunkArrivals arrivals(kept);
    WritingWhileFetching writers(run, items, sources, store, arrivals, index, indexLock, failure);
    // Closed however the fetch ends, before the writers are waited for.
    const struct Closing {
        // Declared after `writers` and therefore destroyed before it: if the fetch throws, the
        // arrivals are closed by the time the writers' destructor joins its threads.
        ChunkArrivals& arrivals;
        ~Closing() { arrivals.Close(); }
    } closing{arrivals};
    // No more workers than chunks, which keeps `missing.size() - slot` below from wrapping around.
    const std::size_t workers =
        std::max<std::size_t>(1, std::min(FetchWorkers(run), missing.size()));
    // Together they keep to the connections of four transfers.
    const std::size_t connections =
        std::clamp<std::size_t>(kDepotConnections / workers, 1, MultiGet::kConnections);
    TransferPhase phase(run, workers);
    FetchProgress progress(phase, items, itemOfChunk);
    platform::Mutex notFoundLock;
    const QByteArray base = run.settings.serverAddress.toUtf8();
    OnWorkers(workers, failure, [&](std::size_t slot) {
        // This worker's chunks: every `workers`-th of the list from its slot on.
        const auto at = [&](std::size_t i) { return slot + i * workers; };
        // Rounded up per slot. With 10 chunks and 4 workers, slot 0 gets (10 - 0 + 3) / 4 = 3
        // chunks (0, 4, 8), and slot 3 gets (10 - 3 + 3) / 4 = 2 (3, 7).
        const std::size_t count = (missing.size() - slot + workers - 1) / workers;
        std::size_t currentItem = SIZE_MAX;
        std::uint64_t itemBytes = 0;
        QString keepError;
        ObjectFetch fetch(run, base, connections);
        const bool done = fetch.Run(
            count, [&](std::size_t i) { return ChunkPath(missing[at(i)].digest).toLatin1(); },
            ChunkFrameLimit(depot.sizes.maximum),
            [&](std::size_t i, const QByteArray& frame) {
                const ChunkRef& chunk = missing[at(i)];
                // Decoded here, on this worker, so that checking spreads over every core.
                const std::optional<QByteArray> raw = DecodeNamedChunk(frame, chunk);
                if (!raw)
                    return false;
                if (const auto whole = wholeFiles.find(chunk.digest); whole != wholeFiles.end())
                    for (Item* item : whole->second) {
                        // These items have exactly one chunk, so the callback can hand out `raw`
                        // whichever chunk it is asked for.
                        const DepotFileResult result = WriteDepotFile(
                            item->entry, item->chunks, sources,
                            [&raw](const ChunkRef&, QString*) { return raw; }, run.StopToken());
                        if (SettleWrite(result, *item, failure, index, indexLock))
                            ++written;
                    }
                // A chunk can be both an entire file and part of a larger one; it is then written
                // above and kept here as well. `Settled` comes after `Keep`, so that a writer told
                // of the chunk finds it in the store.
                if (inLargerFiles.count(chunk.digest) || !wholeFiles.count(chunk.digest)) {
                    if (store.Keep(chunk.digest, frame, &keepError))
                        arrivals.Settled(chunk.digest);
                    else
                        failure.Set(items[itemOfChunk[at(i)]].entry.path +
                                    QStringLiteral("\ncannot keep a fetched chunk: ") + keepError);
                }
                // True even when keeping failed, because the frame itself was good; the failure
                // recorded above ends the fetch through the outcome callback.
                return true;
            },
            [&](std::size_t i, ObjectOutcome outcome) {
                const ChunkRef& chunk = missing[at(i)];
                // The caller lists a chunk once, under the first item that needs it, so a message
                // names one file even where several share the chunk.
                const QString& path = items[itemOfChunk[at(i)]].entry.path;
                switch (outcome) {
                case ObjectOutcome::Accepted:
                    progress.Fetched(slot, at(i), chunk.length, &currentItem, &itemBytes);
                    break;
                case ObjectOutcome::NotFound: {
                    {
                        std::lock_guard guard(notFoundLock);
                        notFound.insert(chunk.digest);
                    }
                    // Its files come as .bz2: their writers need not wait for the fetch's end.
                    arrivals.Settled(chunk.digest);
                    break;
                }
                case ObjectOutcome::Refused:
                    failure.Set(path + QLatin1Char('\n') + ChunkText(chunk.digest) +
                                QStringLiteral(" does not hold the bytes its name says."));
                    break;
                case ObjectOutcome::Failed:
                    failure.Set(path + QLatin1Char('\n') + fetch.failure());
                    break;
                }
                return !failure.failed();
            });
        // Covers a fetch that ended without any outcome setting the failure; a stop asked for by
        // the user is not turned into an error.
        if (!done && !failure.failed() && !run.StopRequested())
            failure.Set(fetch.failure());
        phase.Release(slot);
    });
    // Closed before the join, so that writers do not go on waiting for chunks that will not come.
    // `closing` does it once more on leaving, so `Close` has to bear a second call.
    arrivals.Close();
    writers.Join();
    *wrote = written > 0 || writers.written() > 0;
}

// Patches only save bytes, so a missing, refused or unanswered one is logged and its job returned,
// without setting the failure. Only being unable to keep a rebuilt chunk ends the run.
std::vector<PatchJob> FetchPatches(RunContext& run, const DepotRelease& depot,
                                   const std::vector<PatchJob>& jobs, const ChunkSources& sources,
                                   const std::vector<Item>& items, ChunkStore& store,
                                   Failure& failure) {
    std::vector<QByteArray> paths;
    std::vector<std::size_t> itemOf;
    for (const PatchJob& job : jobs) {
        paths.push_back(ChunkPatchPath(job.chunk.digest, job.from).toLatin1());
        itemOf.push_back(job.item);
    }
    // Set once the rebuilt chunk lies in the store. The progress and the returned jobs go by this
    // flag and not by the transfer's outcome.
    std::vector<char> done(jobs.size(), 0);
    TransferPhase phase(run, 1);
    FetchProgress progress(phase, items, itemOf);
    std::size_t currentItem = SIZE_MAX;
    std::uint64_t itemBytes = 0;
    ObjectFetch fetch(run, run.settings.serverAddress.toUtf8());
    // The result is not looked at: a job the transfer did not get to still has its flag at 0 and
    // is returned with the others.
    fetch.Run(
        paths, ChunkFrameLimit(depot.sizes.maximum),
        [&](std::size_t i, const QByteArray& body) {
            const PatchJob& job = jobs[i];
            // Read now, not held for every job: the installed file may have changed since.
            const auto earlier = job.reference.empty()
                                     ? ReadWholeFileChunk(sources, job.from, depot.sizes.maximum)
                                     : ReadSourceChunks(sources, job.reference);
            if (!earlier)
                return true; // left for the chunk itself
            // The result is checked against the chunk wanted, so an installed file that changed
            // leads to a refused patch and not to wrong bytes in the store.
            const auto raw = PatchedNamedChunk(*earlier, body, job.chunk);
            if (!raw)
                return false;
            QString keepError;
            // The store holds compressed frames, as the server sends them, so the rebuilt chunk is
            // packed again for its readers to decode in the same way.
            const QByteArray frame = CompressChunk(*raw, 1);
            if (frame.isEmpty() || !store.Keep(job.chunk.digest, frame, &keepError))
                failure.Set(items[job.item].entry.path +
                            QStringLiteral("\ncannot keep a fetched chunk: ") + keepError);
            else
                done[i] = 1;
            return true;
        },
        [&](std::size_t i, ObjectOutcome outcome) {
            if (done[i])
                progress.Fetched(0, i, jobs[i].chunk.length, &currentItem, &itemBytes);
            else
                qCInfo(lcUpdate).noquote()
                    << paths[i] << "not used ("
                    << (outcome == ObjectOutcome::NotFound  ? "not found"
                        : outcome == ObjectOutcome::Refused ? "does not rebuild the chunk"
                                                            : "no answer")
                    << "); the chunk itself is fetched";
            return !failure.failed();
        });
    phase.Release(0);
    std::vector<PatchJob> left;
    for (std::size_t i = 0; i < jobs.size(); ++i)
        if (!done[i])
            left.push_back(jobs[i]);
    return left;
}

} // namespace update
