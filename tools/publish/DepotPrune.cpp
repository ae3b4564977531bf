/*
 * Prunes in two passes under one lock: the first reads the manifest of each release directory and
 * collects the digests it needs, the second walks the store and removes the files whose names are
 * not among them. The collecting pass must end before the first removal, since an error in it
 * leaves the store untouched. Files are judged by name and extension alone; their contents are not
 * read in the second pass.
 */
#include "DepotPrune.h"

#include "ReleaseLayout.h"

#include "platform/ExclusiveLock.h"
#include "update/manifest/ChunkList.h"
#include "update/manifest/ChunkPatchList.h"
#include "update/manifest/DepotEntries.h"
#include "update/manifest/DepotLayout.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <set>

namespace publish {

namespace {

// What the releases name, gathered over all of them before anything is removed. The four sets
// match the four kinds of file name that IsKept tells apart.
struct Kept {
    std::set<update::Sha256> chunks;
    std::set<update::Sha256> lists;
    std::set<update::Sha256> patchLists;
    // The chunk's, and the earlier chunk's or the reference's key (ChunkPatchList.h)
    std::set<std::pair<update::Sha256, update::Sha256>> patches;
};

// A file that cannot be opened gives empty bytes and sets `ok` to false, so a caller can tell it
// from a file that is empty.
QByteArray ReadFile(const QString& path, bool* ok) {
    QFile file(path);
    *ok = file.open(QIODevice::ReadOnly);
    return *ok ? file.readAll() : QByteArray();
}

// Adds what the release in `directory` names; false when that cannot be known.
bool AddRelease(const QString& directory, const QString& store, Kept& kept, QString* error) {
    bool ok = false;
    const QByteArray manifest =
        ReadFile(QDir(directory).filePath(QStringLiteral("files.xml")), &ok);
    if (!ok)
        return true; // no manifest: it names nothing
    // ReadDepotRelease gives no release in two cases: with `problem` empty the manifest has no
    // depot, which is fine; with a text in it the manifest is unusable and the prune must stop.
    QString problem;
    const auto release = update::ReadDepotRelease(manifest, &problem);
    if (!release) {
        if (problem.isEmpty())
            return true; // no depot
        *error = QStringLiteral("%1: %2; nothing was pruned").arg(directory, problem);
        return false;
    }
    for (const update::DepotEntry& entry : release->entries) {
        if (entry.patchFrom)
            kept.patches.insert({entry.sha256, *entry.patchFrom});
        // Without a chunk list the file is one chunk, so the file's own SHA-256 is the chunk's
        // name. An empty file has no chunk to keep.
        if (!entry.chunkList) {
            if (entry.rawSize > 0)
                kept.chunks.insert(entry.sha256);
            continue;
        }
        kept.lists.insert(*entry.chunkList);
        if (entry.patchList) {
            // Patches only spare bytes: a list gone or damaged keeps none of them, and a player
            // then fetches the chunks themselves.
            kept.patchLists.insert(*entry.patchList);
            const QString patchListPath =
                QDir(store).filePath(update::ChunkPatchListPath(*entry.patchList).section('/', 1));
            if (const auto patches = update::ReadNamedChunkPatchList(
                    ReadFile(patchListPath, &ok), *entry.patchList, release->sizes.maximum))
                for (const update::ChunkPatch& patch : *patches)
                    kept.patches.insert({patch.chunk, update::PatchReferenceKey(patch.reference)});
        }
        // Depot paths begin with the store's own directory, so section('/', 1) drops that first
        // part before the rest is joined to `store`.
        const QString listPath =
            QDir(store).filePath(update::ChunkListPath(*entry.chunkList).section('/', 1));
        // Unlike a patch list, a chunk list that cannot be read is an error: without it the file's
        // chunks would look unneeded and be removed. `ok` then tells a missing list from a damaged
        // one.
        const auto chunks =
            update::ParseChunkList(ReadFile(listPath, &ok), entry.rawSize, release->sizes.maximum);
        if (!chunks) {
            *error = QStringLiteral("%1: the chunk list of %2 (%3) is %4; nothing was pruned")
                         .arg(directory, entry.path, listPath,
                              ok ? QStringLiteral("damaged") : QStringLiteral("missing"));
            return false;
        }
        for (const update::ChunkRef& chunk : *chunks)
            kept.chunks.insert(chunk.digest);
    }
    return true;
}

// Whether the store's file `name` is a chunk, list or chunk patch that is kept.
bool IsKept(const QString& name, const Kept& kept) {
    // The cut is at the first dot, so for DIGEST.from-KEY.zst the extension is all of
    // ".from-KEY.zst". A name without a dot, or whose front is not a digest, is not kept; the
    // check must come before sliced(dot), which needs a dot that was found.
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    const auto digest = update::ParseDigestHex(name.left(dot).toLatin1());
    if (!digest || dot < 0)
        return false;
    const QStringView extension = QStringView(name).sliced(dot);
    if (extension.startsWith(u".from-") && extension.endsWith(u".zst")) {
        // ".from-" is 6 characters and ".zst" is 4; what remains between them is the key.
        const auto from = update::ParseDigestHex(extension.sliced(6).chopped(4).toLatin1());
        return from && kept.patches.count({*digest, *from});
    }
    return (extension == u".zst" && kept.chunks.count(*digest)) ||
           (extension == u".list" && kept.lists.count(*digest)) ||
           (extension == u".patches" && kept.patchLists.count(*digest));
}

} // namespace

bool PruneDepot(const QString& webRoot, const std::function<void(const QString&)>& note,
                QString* error) {
    ReleaseLayout layout(webRoot);
    const QString store = layout.chunkStore();
    if (!QFileInfo(store).isDir()) {
        note(QStringLiteral("%1 has no chunk store: nothing to prune").arg(webRoot));
        return true;
    }
    // The lock is held until the function returns, through both passes. TryHold does not wait:
    // when the lock is taken, the prune reports it and ends.
    platform::ExclusiveLock::Outcome locked;
    const platform::ExclusiveLock lock =
        platform::ExclusiveLock::TryHold(layout.releases() + QStringLiteral("/.lock"), &locked);
    if (!lock) {
        *error = QStringLiteral("another publish into %1 is running").arg(webRoot);
        return false;
    }

    Kept kept;
    const QDir releases(layout.releases());
    for (const QString& name : releases.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString directory = releases.filePath(name);
        // The store may itself lie among the release directories, and it is not a release.
        if (directory != store && !AddRelease(directory, store, kept, error))
            return false;
    }

    // Counted for the closing note. A chunk that is already absent does not stop the prune or make
    // it fail.
    int absent = 0;
    for (const update::Sha256& chunk : kept.chunks)
        if (!QFileInfo::exists(QDir(store).filePath(update::ChunkPath(chunk).section('/', 1))))
            ++absent;

    qint64 removed = 0;
    qint64 removedBytes = 0;
    // Hidden and system files are listed too, so leftovers of that kind are also judged by IsKept
    // and removed.
    QDirIterator it(store, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (IsKept(it.fileName(), kept))
            continue;
        const qint64 size = it.fileInfo().size();
        // A file that cannot be removed is noted and left out of the totals, and the walk goes on;
        // the size is read beforehand because it is gone with the file.
        if (!QFile::remove(path)) {
            note(QStringLiteral("could not remove %1").arg(path));
            continue;
        }
        ++removed;
        removedBytes += size;
    }
    for (const QString& sub : QDir(store).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        QDir(store).rmdir(sub); // only empty ones go
    note(QStringLiteral("pruned %1 files (%2 bytes) from %3; kept %4 chunks and %5 lists")
             .arg(removed)
             .arg(removedBytes)
             .arg(store)
             .arg(kept.chunks.size())
             .arg(kept.lists.size()));
    if (absent > 0)
        note(QStringLiteral("the kept releases name %1 chunks the store lacks; publish again")
                 .arg(absent));
    return true;
}

} // namespace publish
