#pragma once

#include "update/core/File.h"
#include "update/codec/FastCdc.h"
#include "update/manifest/ChunkList.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

class QIODevice;

namespace update {

// Where a chunk's bytes lie in a file the player already has.
struct ChunkSource {
    QString path;
    std::int64_t offset = 0;
};
using ChunkSources = std::map<Sha256, ChunkSource>;

// Cuts an installed file as the depot cuts files and records where each of its chunks lies.
// False when the file cannot be read.
bool AddLocalChunks(const QString& path, const FastCdc& chunker, ChunkSources* sources);

// A chunk's stored frame as the server gave it; none when it could not be had.
using FetchChunk = std::function<std::optional<QByteArray>(const Sha256& digest)>;

struct AssemblyStats {
    int local = 0;   // chunks copied from installed files
    int fetched = 0; // chunks fetched (a fetch repeated after bad bytes counts twice)
    std::int64_t fetchedBytes = 0;
};

// Writes a file from its chunk list to `out`, in order. Each chunk comes from `sources` when the
// bytes found there still carry its name (an installed file may have changed since it was
// cut); otherwise it is fetched, decoded and checked against its name. A fetched chunk whose
// bytes do not match its name is fetched once more; then the file fails, `failure` naming the
// chunk. The whole content must have `fileDigest`. Nothing is written for a list whose
// lengths cannot be right, since the caller parsed it with ParseChunkList.
bool AssembleFile(const std::vector<ChunkRef>& chunks, const Sha256& fileDigest,
                  const ChunkSources& sources, const FetchChunk& fetch, QIODevice& out,
                  AssemblyStats* stats, QString* failure);

} // namespace update
