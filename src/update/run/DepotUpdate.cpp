/*
 * Updates outdated files from chunks named by their digests, and leaves in `list` those that must
 * come as .bz2. UpdateFromDepot picks the items, fetches their chunk lists, finds which chunks
 * installed files or the store already hold, and has the rest fetched as patches or whole. Files
 * are written during the fetch and after it, then the index is saved and the list cut down.
 * `viaBz2` on an item carries the fallback through every step: once set, the later steps pass the
 * item over. Errors gather in one Failure that Fail shows, while a stop returns false without a
 * message.
 */
#include "update/run/DepotUpdate.h"

#include "platform/MessageBox.h"
#include "platform/Paths.h"
#include "update/codec/FastCdc.h"
#include "update/core/UpdateLog.h"
#include "update/local/ChunkIndex.h"
#include "update/manifest/ChunkPatchList.h"
#include "update/manifest/DepotEntries.h"
#include "update/manifest/DepotLayout.h"
#include "update/run/DepotFetch.h"
#include "update/run/DepotPhase.h"
#include "update/run/DepotWriting.h"
#include "update/run/DownloadOutdated.h"
#include "update/status/RunContext.h"
#include "update/transport/ChunkStore.h"
#include "update/transport/ObjectFetch.h"

#include <QFileInfo>

#include <algorithm>
#include <map>
#include <set>

namespace update {

namespace {

// The outdated entries that the depot carries, in the list's order.
std::vector<Item> DepotItems(const DepotRelease& depot, const std::vector<File>& list) {
    // The items keep these pointers into `depot.entries`, so the depot must outlive them. Should a
    // path occur twice, `emplace` keeps the first entry.
    std::map<QString, const DepotEntry*> byPath;
    for (const DepotEntry& entry : depot.entries)
        byPath.emplace(entry.path, &entry);
    std::vector<Item> items;
    for (const File& entry : list) {
        if (entry.isTerminator() || entry.size == 0 || !entry.sha256)
            continue;
        const auto found = byPath.find(entry.path);
        // The depot must carry the very version the list asks for. An entry that differs in hash
        // or size is left out, and so stays in the list for the .bz2 route.
        if (found == byPath.end() || found->second->sha256 != *entry.sha256 ||
            found->second->rawSize != entry.rawSize)
            continue;
        Item item{entry, found->second, {}, {}, false, false};
        // Without a chunk list the file is one chunk, named by the file's own SHA-256. An empty
        // file gets no chunk at all.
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
    // `listed[i]` tells what `paths[i]` is for; the two must grow together, since the callbacks
    // know only the index.
    std::vector<Listed> listed;
    std::vector<QByteArray> paths;
    std::size_t limit = 0;
    for (Item& item : items)
        if (item.depot->chunkList) {
            // An upper bound on the number of chunks, as only a file's last one may be shorter
            // than the minimum. For 10,000,000 bytes and a minimum of 65,536 it is 152 + 2 = 154,
            // which makes the chunk list's limit 8 + 36 * 154 = 5,552 bytes. One limit serves the
            // whole fetch, hence the maximum over all lists.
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
                // Keyed by the chunk the patch rebuilds; the value lists the chunks it is applied
                // to, which must be at hand for the patch to be of use.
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
                // A missing patch list costs only bytes, but without its chunk list a file cannot
                // be put together, so the item changes to .bz2.
                if (listed[i].patches) {
                    qCInfo(lcUpdate).noquote() << "the server has no patch list for"
                                               << item.entry.path << "; its chunks come whole";
                    return true;
                }
                qCWarning(lcUpdate).noquote() << "the server has no chunk list for"
                                              << item.entry.path << "; it comes as .bz2";
                item.viaBz2 = true;
                return true;
            // Only a chunk list can be refused: the branch for patch lists accepts even a body it
            // cannot read.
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
    // Such a file is a single chunk, so its source is the file itself from offset 0. The items are
    // left out because their installed versions are older than the depot's.
    for (const DepotEntry& entry : depot.entries)
        if (!entry.chunkList && entry.rawSize > 0 && !outdated.count(entry.path))
            sources.emplace(entry.sha256, ChunkSource{platform::ToPosixPath(entry.path), 0});
    const FastCdc chunker(depot.sizes);
    int cut = 0;
    // Cut with the depot's own sizes, so that unchanged stretches of an older version give chunks
    // of the same digests as the new one. Files the index knows as current were added above and
    // need no second reading.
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

// The index learns the current single-chunk files (their chunk is named by their SHA-256) and
// forgets the files that are gone; it is saved whatever the outcome, for the next run.
void UpdateIndex(RunContext& run, const DepotRelease& depot, const std::vector<Item>& items,
                 ChunkIndex& index) {
    // The items are passed over here: those that were written have been recorded by `SettleWrite`,
    // and the others are not at the depot's version.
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
    // A failed save is only logged. The next run can cut the installed files again.
    QString error;
    if (!index.Save(ChunkIndexPath(run.settings.gameExecutable), &error))
        qCWarning(lcUpdate).noquote() << "chunk index not saved:" << error;
}

// The entries of `list` that the depot did not write, ended by a terminator; empty for none.
std::vector<File> LeftOver(const std::vector<File>& list, const std::vector<Item>& items) {
    // Counts every item not marked `viaBz2` as written, which holds only after a run without
    // failure or stop. For A, B and a terminator, with A written and B sent to .bz2, the result is
    // B and a terminator; with both written it is empty.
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

// Looks only at installed files, not at the store, because a patch's reference is read through
// `sources` alone.
bool HasAll(const ChunkSources& sources, const std::vector<ChunkRef>& chunks) {
    return std::all_of(chunks.begin(), chunks.end(),
                       [&](const ChunkRef& chunk) { return sources.count(chunk.digest) != 0; });
}

bool Fail(RunContext& run, Failure& failure) {
    const QString text = failure.Take();
    qCWarning(lcUpdate).noquote() << "depot update failed:" << QString(text).replace('\n', ": ");
    // The text before the newline becomes the title and the rest, the file's path, the message. As
    // the box has been shown here, the run ends through `FailShown`.
    if (text.startsWith(QStringLiteral("Hashes mismatch!\n"))) {
        platform::ShowMessage(QStringLiteral("Hashes mismatch!"), text.section('\n', 1),
                              platform::MessageIcon::Error);
        return run.FailShown();
    }
    return run.Fail(text);
}

} // namespace

// True means the caller can go on with what is left in `list`, which is untouched if the depot or
// the store could not be used. False means failed or stopped; `wrote` may still be true then, as
// files can have been replaced before.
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
    // A stop also makes `FetchLists` return false, but with no text set, so it is told apart
    // before `Fail` would show an empty message.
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
        // The insertion stands first in the condition so that `wanted` takes in every needed
        // digest, even those at hand; `DropExcept` below relies on that. It also lets a chunk
        // shared by two items through only once, for the first.
        for (const ChunkRef& chunk : items[i].chunks)
            if (wanted.insert(chunk.digest).second && !sources.count(chunk.digest) &&
                !store.Has(chunk.digest)) {
                const auto patch = items[i].patches.find(chunk.digest);
                // A patch between whole files is tried first. Its empty reference tells
                // `FetchPatches` to read the earlier file by its digest and not a list of chunks.
                if (from && items[i].chunks.size() == 1 && IsWholeFileChunk(sources, *from)) {
                    patchJobs.push_back({chunk, *from, {}, i});
                } else if (patch != items[i].patches.end() && HasAll(sources, patch->second)) {
                    patchJobs.push_back(
                        {chunk, PatchReferenceKey(patch->second), patch->second, i});
                } else {
                    // `itemOfChunk` runs parallel to `missing`, so both are added to together,
                    // here and after the patches.
                    missing.push_back(chunk);
                    itemOfChunk.push_back(i);
                }
                // Raw length, counted for patches too. A patch that fails moves its chunk to
                // `missing` without changing the total, since only finished jobs advanced the bar.
                missingBytes += chunk.length;
            }
    }
    // Frames kept by an earlier run stay if this one needs them, so an interrupted update goes on
    // from there.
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
    // Every file that needs the chunk is marked, not just the one it was fetched for.
    for (Item& item : items)
        for (const ChunkRef& chunk : item.chunks)
            if (!item.viaBz2 && notFound.count(chunk.digest)) {
                qCWarning(lcUpdate).noquote() << "the server has no" << ChunkText(chunk.digest)
                                              << "; " << item.entry.path << "comes as .bz2";
                item.viaBz2 = true;
            }

    WriteFiles(run, depot, items, sources, store, index, failure, wrote);
    // Comes before the checks for stop and failure, so that files already written are known to the
    // next run even if this one breaks off.
    UpdateIndex(run, depot, items, index);
    if (run.StopRequested())
        return false;
    if (failure.failed())
        return Fail(run, failure);
    // Reached only on success; after a failure or stop the kept chunks remain for the next run.
    store.DropExcept({});
    list = LeftOver(list, items);
    // From here the total stands for the files left to the .bz2 route; a negative size counts as
    // 0.
    run.totalBytes = 0;
    for (const File& entry : list)
        run.totalBytes += static_cast<std::uint64_t>(std::max<std::int64_t>(0, entry.size));
    if (list.empty())
        ReportComplete(run);
    return true;
}

} // namespace update
