/*
 * Names a chunk in messages by its path, and settles each attempted file write: a verified file is
 * recorded in the index and marked as written, a failed one sets the shared Failure.
 */
#include "update/run/DepotPhase.h"

#include "platform/Paths.h"
#include "platform/ThreadSync.h"
#include "update/core/UpdateLog.h"
#include "update/local/ChunkIndex.h"
#include "update/manifest/DepotLayout.h"
#include "update/sink/DepotFileWriter.h"

namespace update {

QString ChunkText(const Sha256& digest) {
    return ChunkPath(digest);
}

bool SettleWrite(const DepotFileResult& result, Item& item, Failure& failure, ChunkIndex& index,
                 platform::Mutex& indexLock) {
    switch (result.fault) {
    case DepotFileFault::None: {
        qCInfo(lcUpdate).noquote() << "verified" << item.entry.path << "from" << result.stats.local
                                   << "chunks at hand and" << result.stats.missing << "fetched";
        // Several threads settle files at once, and they share the index.
        std::lock_guard guard(indexLock);
        index.Record(platform::ToPosixPath(item.entry.path), item.chunks);
        item.written = true;
        return true;
    }
    // A stop is no failure; the item just stays unwritten.
    case DepotFileFault::Stopped:
        return false;
    case DepotFileFault::Hash:
        qCWarning(lcUpdate).noquote() << "MD5 mismatch, discarded" << item.entry.path;
        // `Fail` in DepotUpdate.cpp recognises this first line, newline included, and shows a box
        // of its own for it.
        failure.Set(QStringLiteral("Hashes mismatch!\n") + item.entry.path);
        return false;
    default:
        qCWarning(lcUpdate).noquote()
            << "depot file" << item.entry.path << "failed:" << result.reason;
        failure.Set(item.entry.path + QLatin1Char('\n') + result.reason);
        return false;
    }
}

} // namespace update
