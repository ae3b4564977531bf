/*
 * Puts files together from chunks in installed files and in the store, on several threads that
 * take items from a shared counter. WritingWhileFetching does so for files of several chunks while
 * the fetch is running, and leaves a file alone if one of its chunks did not arrive. WriteFiles
 * runs afterwards for whatever is still unwritten, and can fetch a single chunk itself through
 * LateChunks. Both hand their results to SettleWrite, which marks the item as written, so the
 * second pass skips what the first one finished.
 */
#include "update/run/DepotWriting.h"

#include "platform/ThreadSync.h"
#include "update/codec/ZstdChunk.h"
#include "update/local/ChunkIndex.h"
#include "update/manifest/DepotEntries.h"
#include "update/manifest/DepotLayout.h"
#include "update/run/DownloadOutdated.h"
#include "update/sink/DepotFileWriter.h"
#include "update/transport/BoundedGet.h"
#include "update/transport/ChunkArrivals.h"
#include "update/transport/ChunkPrefetch.h"
#include "update/transport/ChunkStore.h"
#include "update/transport/TransferPhase.h"
#include "update/transport/TransportOptions.h"

#include <curl/curl.h>

#include <optional>

namespace update {

namespace {

// A chunk the assembly did not find where the index or the store said: fetched now, on the
// writing thread (an installed file changed meanwhile, or a stored frame was cut by a kill).
class LateChunks {
public:
    // Each worker has its own object, since the curl handle is reused between chunks and must not
    // be used by two threads at once.
    LateChunks(RunContext& run, ChunkStore& store, std::uint32_t maximum)
        : run_(run), store_(store), maximum_(maximum) {}
    ~LateChunks() {
        if (handle_)
            curl_easy_cleanup(handle_);
    }

    // Tries the store first and then the server, at most twice. Without a chunk the result is
    // empty and `failure` says why; after a successful second attempt it still holds the first
    // one's text, so it counts only with an empty result.
    std::optional<QByteArray> operator()(const ChunkRef& chunk, QString* failure) {
        if (const auto frame = store_.Read(chunk.digest))
            if (auto raw = DecodeNamedChunk(*frame, chunk))
                return raw;
        // Reached when the frame is absent or does not decode; dropping it keeps a damaged frame
        // from being taken for a stored chunk by the next run.
        store_.Drop(chunk.digest);
        if (!handle_ && !(handle_ = curl_easy_init())) {
            *failure = QStringLiteral("curl_easy_init failed");
            return std::nullopt;
        }
        const QByteArray url = (run_.settings.serverAddress + ChunkText(chunk.digest)).toUtf8();
        for (int attempt = 0; attempt < 2; ++attempt) {
            ApplyTransferLimits(handle_, run_);
            const BoundedAnswer answer = BoundedGet(handle_, url, ChunkFrameLimit(maximum_));
            if (answer.curlResult == CURLE_OK && answer.status == 200)
                if (auto raw = DecodeNamedChunk(answer.body, chunk))
                    return raw;
            *failure =
                answer.curlResult == CURLE_OK && answer.status == 200
                    ? ChunkText(chunk.digest) +
                          QStringLiteral(" does not hold the bytes its name says.")
                    : ChunkText(chunk.digest) +
                          QStringLiteral(": HTTP %1, %2").arg(answer.status).arg(answer.error);
            // A 404 will not change on a second attempt, while a broken transfer or a wrong body
            // may.
            if (answer.status == 404 || run_.StopRequested())
                break;
        }
        return std::nullopt;
    }

private:
    RunContext& run_;
    ChunkStore& store_;
    const std::uint32_t maximum_;
    CURL* handle_ = nullptr;
};

// Threads that read a large file's stored chunks ahead of its writing: with these three the
// writer of the bench's 500 MB file no longer waits for its chunks.
constexpr std::size_t kPrefetchThreads = 3;

// The chunks of `item` that the assembly asks the store for, in its order.
std::vector<ChunkRef> StoredChunks(const Item& item, const ChunkSources& sources) {
    // A chunk that occurs twice in the file is listed twice, to match the order in which the
    // assembly asks.
    std::vector<ChunkRef> stored;
    for (const ChunkRef& chunk : item.chunks)
        if (!sources.count(chunk.digest))
            stored.push_back(chunk);
    return stored;
}

} // namespace

void WriteFiles(RunContext& run, const DepotRelease& depot, std::vector<Item>& items,
                const ChunkSources& sources, ChunkStore& store, ChunkIndex& index, Failure& failure,
                bool* wrote) {
    std::vector<Item*> pending;
    for (Item& item : items)
        if (!item.viaBz2 && !item.written)
            pending.push_back(&item);
    // At least one worker, even if every file was written during the fetch; it then finds nothing
    // to take.
    const std::size_t workers =
        std::max<std::size_t>(1, std::min(DecoderCount(run), pending.size()));
    TransferPhase phase(run, workers);
    std::atomic<std::size_t> next{0};
    platform::Mutex indexLock;
    std::atomic<int> written{0};
    OnWorkers(workers, failure, [&](std::size_t slot) {
        LateChunks late(run, store, depot.sizes.maximum);
        // `fetch_add` gives each item to exactly one worker. It is evaluated last, so no item is
        // taken once a failure or stop is seen, and `i` is set whenever the body runs.
        for (std::size_t i; !failure.failed() && !run.StopRequested() &&
                            (i = next.fetch_add(1)) < pending.size();) {
            Item& item = *pending[i];
            phase.EntryStarted(slot, item.entry);
            // A large file's stored chunks are read and decoded ahead of its writing.
            std::optional<ChunkPrefetch> ahead;
            if (item.chunks.size() >= kPrefetchFromChunks)
                ahead.emplace(store, StoredChunks(item, sources), kPrefetchThreads);
            const MissingChunk missingChunk = [&](const ChunkRef& chunk, QString* why) {
                // What the prefetch cannot deliver, such as a chunk expected in an installed file
                // that has changed, is left to `late`.
                if (ahead)
                    if (std::optional<QByteArray> bytes = ahead->Take(chunk))
                        return bytes;
                return late(chunk, why);
            };
            const DepotFileResult result =
                WriteDepotFile(item.entry, item.chunks, sources, missingChunk, run.StopToken());
            if (SettleWrite(result, item, failure, index, indexLock))
                ++written;
        }
        phase.Release(slot);
    });
    *wrote = *wrote || written > 0;
}

// Takes only files of several chunks, as the fetch workers write the others themselves. The
// threads start last, when `pending_` is complete, because they read it without a lock; `items`
// must not be resized while they run.
WritingWhileFetching::WritingWhileFetching(RunContext& run, std::vector<Item>& items,
                                           const ChunkSources& sources, const ChunkStore& store,
                                           const ChunkArrivals& arrivals, ChunkIndex& index,
                                           platform::Mutex& indexLock, Failure& failure)
    : run_(run), sources_(sources), store_(store), arrivals_(arrivals), index_(index),
      indexLock_(indexLock), failure_(failure) {
    for (Item& item : items)
        if (!item.viaBz2 && !item.written && item.chunks.size() > 1)
            pending_.push_back(&item);
    const std::size_t writers = std::min(DecoderCount(run), pending_.size());
    for (std::size_t i = 0; i < writers; ++i)
        threads_.emplace_back([this] {
            // An exception leaving a thread's function would end the program, so it is handed to
            // the shared failure.
            try {
                Write();
            } catch (...) {
                failure_.Keep(std::current_exception());
            }
        });
}

WritingWhileFetching::~WritingWhileFetching() {
    Join();
}

// Called by `FetchChunks` and again by the destructor; the `joinable` test makes the second call
// do nothing.
void WritingWhileFetching::Join() {
    for (std::thread& thread : threads_)
        if (thread.joinable())
            thread.join();
}

void WritingWhileFetching::Write() {
    for (std::size_t i; !failure_.failed() && !run_.StopRequested() &&
                        (i = next_.fetch_add(1)) < pending_.size();) {
        Item& item = *pending_[i];
        const std::size_t threads =
            item.chunks.size() >= kPrefetchFromChunks ? kPrefetchThreads : 1;
        // Given the arrivals, unlike the prefetch in `WriteFiles`, because these chunks may still
        // be on their way. That is also why a small file gets a prefetch here, with one thread.
        ChunkPrefetch ahead(store_, StoredChunks(item, sources_), threads, &arrivals_);
        bool leftOver = false;
        const MissingChunk fromFetch = [&](const ChunkRef& chunk, QString* why) {
            if (std::optional<QByteArray> bytes = ahead.Take(chunk))
                return bytes;
            leftOver = true;
            *why = ChunkText(chunk.digest) + QStringLiteral(" did not arrive");
            return std::optional<QByteArray>();
        };
        const DepotFileResult result =
            WriteDepotFile(item.entry, item.chunks, sources_, fromFetch, run_.StopToken());
        // The item stays unwritten and is not settled: `SettleWrite` would record a failure and
        // end the run, whereas `WriteFiles` can still get the chunk or the file may go to .bz2.
        if (leftOver)
            continue;
        if (SettleWrite(result, item, failure_, index_, indexLock_))
            ++written_;
    }
}

} // namespace update
