#include "update/run/DepotUpdate.h"

#include "platform/MessageBox.h"
#include "platform/Paths.h"
#include "update/codec/FastCdc.h"
#include "update/codec/ZstdChunk.h"
#include "update/core/UpdateLog.h"
#include "update/local/ChunkIndex.h"
#include "update/manifest/ChunkPatchList.h"
#include "update/manifest/DepotEntries.h"
#include "update/manifest/DepotLayout.h"
#include "update/run/DownloadOutdated.h"
#include "update/sink/DepotFileWriter.h"
#include "update/transport/BoundedGet.h"
#include "update/transport/ChunkPrefetch.h"
#include "update/transport/ChunkStore.h"
#include "update/transport/ObjectFetch.h"
#include "update/transport/TransferPhase.h"
#include "update/transport/TransportOptions.h"

#include <QFileInfo>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace update {

namespace {

// One outdated file the depot carries.
struct Item {
    File entry;
    const DepotEntry* depot = nullptr;
    std::vector<ChunkRef> chunks;
    std::map<Sha256, std::vector<ChunkRef>> patches; // chunk -> its patch's reference
    bool viaBz2 = false;  // the server lacks its list or one of its chunks
    bool written = false; // already under its name (a file of one chunk, written as it came)
};

// What the phase's threads share: the first failure, which stops the others, and the
// exception one of them ended by.
class Failure {
public:
    // Keeps the first failure; the box shows it once every thread has ended.
    void Set(QString boxText) {
        std::lock_guard guard(lock_);
        if (!failed_) {
            failed_ = true;
            boxText_ = std::move(boxText);
        }
    }
    void Keep(std::exception_ptr error) {
        std::lock_guard guard(lock_);
        if (!error_)
            error_ = std::move(error);
        failed_ = true;
    }
    bool failed() const {
        std::lock_guard guard(lock_);
        return failed_;
    }
    // Rethrows what a thread threw; otherwise the box text, empty when nothing failed.
    QString Take() {
        std::lock_guard guard(lock_);
        if (error_)
            std::rethrow_exception(error_);
        return boxText_;
    }

private:
    mutable std::mutex lock_;
    bool failed_ = false;
    QString boxText_;
    std::exception_ptr error_;
};

// Runs `work(slot)` on `workers` threads, the calling one included; what a thread throws is
// kept in `failure`.
template <typename Work> void OnWorkers(std::size_t workers, Failure& failure, const Work& work) {
    auto guarded = [&](std::size_t slot) {
        try {
            work(slot);
        } catch (...) {
            failure.Keep(std::current_exception());
        }
    };
    std::vector<std::jthread> threads;
    for (std::size_t w = 1; w < workers; ++w)
        threads.emplace_back(guarded, w);
    guarded(0);
}

QString ChunkText(const Sha256& digest) {
    return ChunkPath(digest);
}

// The outdated entries that the depot carries, in the list's order.
std::vector<Item> DepotItems(const DepotRelease& depot, const std::vector<File>& list) {
    std::map<QString, const DepotEntry*> byPath;
    for (const DepotEntry& entry : depot.entries)
        byPath.emplace(entry.path, &entry);
    std::vector<Item> items;
    for (const File& entry : list) {
        if (entry.isTerminator() || entry.size == 0 || !entry.sha256)
            continue;
        const auto found = byPath.find(entry.path);
        if (found == byPath.end() || found->second->sha256 != *entry.sha256 ||
            found->second->rawSize != entry.rawSize)
            continue;
        Item item{entry, found->second, {}, {}, false, false};
        if (!found->second->chunkList && entry.rawSize > 0)
            item.chunks.push_back(
                {found->second->sha256, static_cast<std::uint32_t>(entry.rawSize)});
        items.push_back(std::move(item));
    }
    return items;
}

// Fetches the chunk lists of the items that have one, and their patch lists. False when the
// run failed (the box text is in `failure`) or stopped.
bool FetchLists(RunContext& run, const DepotRelease& depot, std::vector<Item>& items,
                Failure& failure) {
    struct Listed {
        Item* item;
        bool patches; // the patch list, else the chunk list
    };
    std::vector<Listed> listed;
    std::vector<QByteArray> paths;
    std::size_t limit = 0;
    for (Item& item : items)
        if (item.depot->chunkList) {
            const auto most =
                static_cast<std::size_t>(item.entry.rawSize / depot.sizes.minimum + 2);
            listed.push_back({&item, false});
            paths.push_back(ChunkListPath(*item.depot->chunkList).toLatin1());
            limit = std::max<std::size_t>(limit, 8 + 36 * most);
            if (item.depot->patchList) {
                listed.push_back({&item, true});
                paths.push_back(ChunkPatchListPath(*item.depot->patchList).toLatin1());
                limit = std::max<std::size_t>(limit, 8 + (33 + 36 * kMaximumPatchReference) * most);
            }
        }
    if (listed.empty())
        return true;
    ObjectFetch fetch(run, run.settings.serverAddress.toUtf8());
    const bool done = fetch.Run(
        paths, limit,
        [&](std::size_t i, const QByteArray& body) {
            Item& item = *listed[i].item;
            if (listed[i].patches) {
                auto patches =
                    ReadNamedChunkPatchList(body, *item.depot->patchList, depot.sizes.maximum);
                if (!patches) {
                    // Each patch is checked against the chunk it rebuilds: without the list the
                    // chunks themselves are fetched, nothing else is lost.
                    qCWarning(lcUpdate).noquote()
                        << paths[i] << "is not the patch list the update list names; the chunks of"
                        << item.entry.path << "come whole";
                    return true;
                }
                for (ChunkPatch& patch : *patches)
                    item.patches.emplace(patch.chunk, std::move(patch.reference));
                return true;
            }
            auto chunks = ReadNamedChunkList(body, *item.depot->chunkList, item.entry.rawSize,
                                             depot.sizes.maximum);
            if (!chunks)
                return false;
            item.chunks = std::move(*chunks);
            return true;
        },
        [&](std::size_t i, ObjectOutcome outcome) {
            Item& item = *listed[i].item;
            switch (outcome) {
            case ObjectOutcome::Accepted:
                return true;
            case ObjectOutcome::NotFound:
                if (listed[i].patches) {
                    qCInfo(lcUpdate).noquote() << "the server has no patch list for"
                                               << item.entry.path << "; its chunks come whole";
                    return true;
                }
                qCWarning(lcUpdate).noquote() << "the server has no chunk list for"
                                              << item.entry.path << "; it comes as .bz2";
                item.viaBz2 = true;
                return true;
            case ObjectOutcome::Refused:
                failure.Set(item.entry.path + QLatin1Char('\n') + QString::fromLatin1(paths[i]) +
                            QStringLiteral(": the chunk list is not the one the update list "
                                           "names, or does not add up to the file."));
                return false;
            case ObjectOutcome::Failed:
                failure.Set(item.entry.path + QLatin1Char('\n') + fetch.failure());
                return false;
            }
            return false;
        });
    if (!done && !failure.failed() && !run.StopRequested())
        failure.Set(fetch.failure());
    return done;
}

// Where the chunks the player has lie: the files the index knows unchanged, the installed files
// that are current and of one chunk, and the installed versions of the outdated files.
ChunkSources FindSources(const DepotRelease& depot, const std::vector<Item>& items,
                         const ChunkIndex& index) {
    ChunkSources sources;
    index.AddSources(&sources);
    std::set<QString> outdated;
    for (const Item& item : items)
        outdated.insert(item.entry.path);
    for (const DepotEntry& entry : depot.entries)
        if (!entry.chunkList && entry.rawSize > 0 && !outdated.count(entry.path))
            sources.emplace(entry.sha256, ChunkSource{platform::ToPosixPath(entry.path), 0});
    const FastCdc chunker(depot.sizes);
    int cut = 0;
    for (const Item& item : items) {
        const QString path = platform::ToPosixPath(item.entry.path);
        if (!item.viaBz2 && !index.Current(path) && QFileInfo(path).isFile() &&
            AddLocalChunks(path, chunker, &sources))
            ++cut;
    }
    qCInfo(lcUpdate) << "depot: chunks of" << index.size() << "indexed files," << cut
                     << "installed files cut now";
    return sources;
}

// Records how writing `item` ended: the index learns a written file, `failure` the first fault.
// True when the file is under its name.
bool SettleWrite(const DepotFileResult& result, Item& item, Failure& failure, ChunkIndex& index,
                 std::mutex& indexLock) {
    switch (result.fault) {
    case DepotFileFault::None: {
        qCInfo(lcUpdate).noquote() << "verified" << item.entry.path << "from" << result.stats.local
                                   << "chunks at hand and" << result.stats.missing << "fetched";
        std::lock_guard guard(indexLock);
        index.Record(platform::ToPosixPath(item.entry.path), item.chunks);
        item.written = true;
        return true;
    }
    case DepotFileFault::Stopped:
        return false;
    case DepotFileFault::Hash:
        qCWarning(lcUpdate).noquote() << "MD5 mismatch, discarded" << item.entry.path;
        failure.Set(QStringLiteral("Hashes mismatch!\n") + item.entry.path);
        return false;
    default:
        qCWarning(lcUpdate).noquote()
            << "depot file" << item.entry.path << "failed:" << result.reason;
        failure.Set(item.entry.path + QLatin1Char('\n') + result.reason);
        return false;
    }
}

// The phase's progress: the bars count the bytes of the chunks fetched, the status line names
// the file a chunk is for.
class FetchProgress {
public:
    FetchProgress(TransferPhase& phase, const std::vector<Item>& items,
                  const std::vector<std::size_t>& itemOfChunk)
        : phase_(phase), items_(items), itemOf_(itemOfChunk) {}

    void Fetched(std::size_t slot, std::size_t chunk, std::uint32_t length,
                 std::size_t* currentItem, std::uint64_t* itemBytes) {
        const std::size_t item = itemOf_[chunk];
        if (item != *currentItem) {
            *currentItem = item;
            *itemBytes = 0;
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

// Fetches `missing` into the store on every worker, each a contiguous share of it. Chunks the
// server answers 404 go to `notFound`.
// A chunk that is the whole of files of one chunk is written to those files as it comes, on the
// worker that fetched it (no trip through the store: a fresh install of many small files would
// create, read back and delete each of them once more in one folder); it is kept in the store
// only when a file of several chunks needs it too.
void FetchChunks(RunContext& run, const DepotRelease& depot, const std::vector<ChunkRef>& missing,
                 const std::vector<std::size_t>& itemOfChunk, std::vector<Item>& items,
                 const ChunkSources& sources, ChunkStore& store, ChunkIndex& index,
                 std::set<Sha256>& notFound, Failure& failure, bool* wrote) {
    std::map<Sha256, std::vector<Item*>> wholeFiles;
    std::set<Sha256> inLargerFiles;
    for (Item& item : items) {
        if (item.viaBz2)
            continue;
        if (item.chunks.size() == 1)
            wholeFiles[item.chunks[0].digest].push_back(&item);
        else
            for (const ChunkRef& chunk : item.chunks)
                inLargerFiles.insert(chunk.digest);
    }
    std::mutex indexLock;
    std::atomic<int> written{0};
    const std::size_t workers =
        std::max<std::size_t>(1, std::min(DecoderCount(run), missing.size()));
    TransferPhase phase(run, workers);
    FetchProgress progress(phase, items, itemOfChunk);
    std::mutex notFoundLock;
    const QByteArray base = run.settings.serverAddress.toUtf8();
    OnWorkers(workers, failure, [&](std::size_t slot) {
        const std::size_t from = missing.size() * slot / workers;
        const std::size_t to = missing.size() * (slot + 1) / workers;
        std::vector<QByteArray> paths;
        for (std::size_t i = from; i < to; ++i)
            paths.push_back(ChunkPath(missing[i].digest).toLatin1());
        std::size_t currentItem = SIZE_MAX;
        std::uint64_t itemBytes = 0;
        QString keepError;
        ObjectFetch fetch(run, base);
        const bool done = fetch.Run(
            paths, ChunkFrameLimit(depot.sizes.maximum),
            [&](std::size_t i, const QByteArray& frame) {
                const ChunkRef& chunk = missing[from + i];
                // Decoded here, on this worker, so that checking spreads over every core.
                const std::optional<QByteArray> raw = DecodeNamedChunk(frame, chunk);
                if (!raw)
                    return false;
                if (const auto whole = wholeFiles.find(chunk.digest); whole != wholeFiles.end())
                    for (Item* item : whole->second) {
                        const DepotFileResult result = WriteDepotFile(
                            item->entry, item->chunks, sources,
                            [&raw](const ChunkRef&, QString*) { return raw; }, run.StopToken());
                        if (SettleWrite(result, *item, failure, index, indexLock))
                            ++written;
                    }
                if ((inLargerFiles.count(chunk.digest) || !wholeFiles.count(chunk.digest)) &&
                    !store.Keep(chunk.digest, frame, &keepError))
                    failure.Set(items[itemOfChunk[from + i]].entry.path +
                                QStringLiteral("\ncannot keep a fetched chunk: ") + keepError);
                return true;
            },
            [&](std::size_t i, ObjectOutcome outcome) {
                const ChunkRef& chunk = missing[from + i];
                const QString& path = items[itemOfChunk[from + i]].entry.path;
                switch (outcome) {
                case ObjectOutcome::Accepted:
                    progress.Fetched(slot, from + i, chunk.length, &currentItem, &itemBytes);
                    break;
                case ObjectOutcome::NotFound: {
                    std::lock_guard guard(notFoundLock);
                    notFound.insert(chunk.digest);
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
        if (!done && !failure.failed() && !run.StopRequested())
            failure.Set(fetch.failure());
        phase.Release(slot);
    });
    *wrote = written > 0;
}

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
                                   Failure& failure) {
    std::vector<QByteArray> paths;
    std::vector<std::size_t> itemOf;
    for (const PatchJob& job : jobs) {
        paths.push_back(ChunkPatchPath(job.chunk.digest, job.from).toLatin1());
        itemOf.push_back(job.item);
    }
    std::vector<char> done(jobs.size(), 0);
    TransferPhase phase(run, 1);
    FetchProgress progress(phase, items, itemOf);
    std::size_t currentItem = SIZE_MAX;
    std::uint64_t itemBytes = 0;
    ObjectFetch fetch(run, run.settings.serverAddress.toUtf8());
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
            const auto raw = PatchedNamedChunk(*earlier, body, job.chunk);
            if (!raw)
                return false;
            QString keepError;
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

// A chunk the assembly did not find where the index or the store said: fetched now, on the
// writing thread (an installed file changed meanwhile, or a stored frame was cut by a kill).
class LateChunks {
public:
    LateChunks(RunContext& run, ChunkStore& store, std::uint32_t maximum)
        : run_(run), store_(store), maximum_(maximum) {}
    ~LateChunks() {
        if (handle_)
            curl_easy_cleanup(handle_);
    }

    std::optional<QByteArray> operator()(const ChunkRef& chunk, QString* failure) {
        if (const auto frame = store_.Read(chunk.digest))
            if (auto raw = DecodeNamedChunk(*frame, chunk))
                return raw;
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

// Writes every item not written yet on every worker, the next file to whichever is free.
void WriteFiles(RunContext& run, const DepotRelease& depot, std::vector<Item>& items,
                const ChunkSources& sources, ChunkStore& store, ChunkIndex& index, Failure& failure,
                bool* wrote) {
    std::vector<Item*> pending;
    for (Item& item : items)
        if (!item.viaBz2 && !item.written)
            pending.push_back(&item);
    const std::size_t workers =
        std::max<std::size_t>(1, std::min(DecoderCount(run), pending.size()));
    TransferPhase phase(run, workers);
    std::atomic<std::size_t> next{0};
    std::mutex indexLock;
    std::atomic<int> written{0};
    OnWorkers(workers, failure, [&](std::size_t slot) {
        LateChunks late(run, store, depot.sizes.maximum);
        for (std::size_t i; !failure.failed() && !run.StopRequested() &&
                            (i = next.fetch_add(1)) < pending.size();) {
            Item& item = *pending[i];
            phase.EntryStarted(slot, item.entry);
            // A large file's stored chunks are read and decoded ahead of its writing.
            std::optional<ChunkPrefetch> ahead;
            if (item.chunks.size() >= kPrefetchFromChunks) {
                std::vector<ChunkRef> stored;
                for (const ChunkRef& chunk : item.chunks)
                    if (!sources.count(chunk.digest))
                        stored.push_back(chunk);
                ahead.emplace(store, std::move(stored), kPrefetchThreads);
            }
            const MissingChunk missingChunk = [&](const ChunkRef& chunk, QString* why) {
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

// The index learns the current single-chunk files (their chunk is named by their SHA-256) and
// forgets the files that are gone; it is saved whatever the outcome, for the next run.
void UpdateIndex(RunContext& run, const DepotRelease& depot, const std::vector<Item>& items,
                 ChunkIndex& index) {
    std::set<QString> outdated;
    for (const Item& item : items)
        outdated.insert(item.entry.path);
    for (const DepotEntry& entry : depot.entries) {
        if (entry.chunkList || entry.rawSize == 0 || outdated.count(entry.path))
            continue;
        const QString path = platform::ToPosixPath(entry.path);
        const ChunkIndex::IndexedFile* known = index.Current(path);
        if (!known || known->chunks.size() != 1 || known->chunks[0].digest != entry.sha256)
            index.Record(path, {{entry.sha256, static_cast<std::uint32_t>(entry.rawSize)}});
    }
    index.DropMissing();
    QString error;
    if (!index.Save(ChunkIndexPath(run.settings.gameExecutable), &error))
        qCWarning(lcUpdate).noquote() << "chunk index not saved:" << error;
}

// The entries of `list` that the depot did not write, ended by a terminator; empty for none.
std::vector<File> LeftOver(const std::vector<File>& list, const std::vector<Item>& items) {
    std::set<QString> done;
    for (const Item& item : items)
        if (!item.viaBz2)
            done.insert(item.entry.path);
    std::vector<File> rest;
    for (const File& entry : list)
        if (!entry.isTerminator() && !done.count(entry.path))
            rest.push_back(entry);
    if (!rest.empty())
        rest.push_back(File());
    return rest;
}

bool HasAll(const ChunkSources& sources, const std::vector<ChunkRef>& chunks) {
    return std::all_of(chunks.begin(), chunks.end(),
                       [&](const ChunkRef& chunk) { return sources.count(chunk.digest) != 0; });
}

bool Fail(RunContext& run, Failure& failure) {
    const QString text = failure.Take();
    qCWarning(lcUpdate).noquote() << "depot update failed:" << QString(text).replace('\n', ": ");
    if (text.startsWith(QStringLiteral("Hashes mismatch!\n"))) {
        platform::ShowMessage(QStringLiteral("Hashes mismatch!"), text.section('\n', 1),
                              platform::MessageIcon::Error);
        return run.FailShown();
    }
    return run.Fail(text);
}

} // namespace

bool UpdateFromDepot(RunContext& run, const DepotRelease& depot, std::vector<File>& list,
                     bool* wrote) {
    *wrote = false;
    std::vector<Item> items = DepotItems(depot, list);
    if (items.empty())
        return true;
    if (!PrepareDownloads(run, list))
        return false;
    ChunkStore store;
    if (!store.usable()) {
        qCWarning(lcUpdate) << "depot: no kept folder for chunks; the files come as .bz2";
        return true;
    }
    qCInfo(lcUpdate) << "depot:" << items.size() << "of" << list.size() - 1
                     << "outdated files from chunks";
    Failure failure;
    if (!FetchLists(run, depot, items, failure))
        return run.StopRequested() ? false : Fail(run, failure);

    ChunkIndex index = ChunkIndex::Load(ChunkIndexPath(run.settings.gameExecutable));
    const ChunkSources sources = FindSources(depot, items, index);
    std::set<Sha256> wanted;
    std::vector<ChunkRef> missing;
    std::vector<std::size_t> itemOfChunk;
    std::vector<PatchJob> patchJobs;
    std::uint64_t missingBytes = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].viaBz2)
            continue;
        const std::optional<Sha256>& from = items[i].depot->patchFrom;
        for (const ChunkRef& chunk : items[i].chunks)
            if (wanted.insert(chunk.digest).second && !sources.count(chunk.digest) &&
                !store.Has(chunk.digest)) {
                const auto patch = items[i].patches.find(chunk.digest);
                if (from && items[i].chunks.size() == 1 && IsWholeFileChunk(sources, *from)) {
                    patchJobs.push_back({chunk, *from, {}, i});
                } else if (patch != items[i].patches.end() && HasAll(sources, patch->second)) {
                    patchJobs.push_back(
                        {chunk, PatchReferenceKey(patch->second), patch->second, i});
                } else {
                    missing.push_back(chunk);
                    itemOfChunk.push_back(i);
                }
                missingBytes += chunk.length;
            }
    }
    store.DropExcept(wanted);
    qCInfo(lcUpdate) << "depot:" << wanted.size() << "chunks needed,"
                     << missing.size() + patchJobs.size() << "to fetch (" << missingBytes
                     << "bytes)," << patchJobs.size() << "of them as patches";

    run.totalBytes = missingBytes;
    StartProgress(run);
    if (!patchJobs.empty()) {
        for (const PatchJob& job :
             FetchPatches(run, depot, patchJobs, sources, items, store, failure)) {
            missing.push_back(job.chunk);
            itemOfChunk.push_back(job.item);
        }
        if (run.StopRequested())
            return false;
        if (failure.failed())
            return Fail(run, failure);
    }
    std::set<Sha256> notFound;
    if (!missing.empty())
        FetchChunks(run, depot, missing, itemOfChunk, items, sources, store, index, notFound,
                    failure, wrote);
    if (run.StopRequested())
        return false;
    if (failure.failed())
        return Fail(run, failure);
    for (Item& item : items)
        for (const ChunkRef& chunk : item.chunks)
            if (!item.viaBz2 && notFound.count(chunk.digest)) {
                qCWarning(lcUpdate).noquote() << "the server has no" << ChunkText(chunk.digest)
                                              << "; " << item.entry.path << "comes as .bz2";
                item.viaBz2 = true;
            }

    WriteFiles(run, depot, items, sources, store, index, failure, wrote);
    UpdateIndex(run, depot, items, index);
    if (run.StopRequested())
        return false;
    if (failure.failed())
        return Fail(run, failure);
    store.DropExcept({});
    list = LeftOver(list, items);
    run.totalBytes = 0;
    for (const File& entry : list)
        run.totalBytes += static_cast<std::uint64_t>(std::max<std::int64_t>(0, entry.size));
    if (list.empty())
        ReportComplete(run);
    return true;
}

} // namespace update
