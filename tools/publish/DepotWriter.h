#pragma once

#include "update/codec/FastCdc.h"
#include "update/core/File.h"
#include "update/manifest/ChunkList.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace publish {

// One game file as the depot holds it.
struct DepotFile {
    QString source;
    update::Sha256 sha256{}; // of the whole file, as files.xml gives it
    std::int64_t rawSize = 0;
    std::vector<update::ChunkRef> chunks;
    std::optional<update::Sha256> list; // set for files of two or more chunks
    // The file's chunks in the release before (none for a new file): a changed file gets
    // patches from them (update/manifest/DepotLayout.h).
    std::vector<update::ChunkRef> earlier;
    std::optional<update::Sha256> patchFrom; // one chunk: set when the store holds that patch
    std::optional<update::Sha256> patchList; // several chunks: their patch list, when any
};

struct DepotStats {
    std::int64_t chunks = 0;      // in all files, repeats included
    std::int64_t distinct = 0;    // different chunks the release names
    std::int64_t written = 0;     // of those, compressed and stored by this publish
    std::int64_t storedBytes = 0; // what the written ones take in the store
    std::int64_t patches = 0;     // chunk patches written by this publish
};

// Fills the chunk store (DepotLayout.h: <store>/ab/<sha256>.zst and .list) for a release.
// Every file is cut and hashed, then each chunk the store lacks is read again, checked against
// its name and compressed, on every core; a chunk already stored is never compressed again.
// Files go in through a temporary name and a rename, so a killed publish leaves no chunk under
// its name with other bytes (only temporary files, which prune removes). A file of one chunk
// that was one chunk in the release before also gets a patch from that chunk where the patch
// is at most half its new chunk's frame; a file of several chunks gets a patch list for its new
// chunks whose patch from the earlier chunks around them saves a tenth of their frame or more.
class DepotWriter {
public:
    DepotWriter(QString store, int level);

    // False (with the error) when a file cannot be read, changed while it was read, or a chunk
    // cannot be written.
    bool Write(std::vector<DepotFile>& files, QString* error);

    const DepotStats& stats() const { return stats_; }

private:
    bool WritePatches(std::vector<DepotFile>& files, QString* error);
    bool WritePatchLists(std::vector<DepotFile>& files, QString* error);
    std::optional<QByteArray> StoredChunk(const update::ChunkRef& chunk) const;
    QString StoreFile(const QString& depotPath) const;

    QString store_;
    int level_;
    update::FastCdc chunker_;
    DepotStats stats_;
};

} // namespace publish
