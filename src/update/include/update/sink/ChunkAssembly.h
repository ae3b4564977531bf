#pragma once

#include "update/codec/FastCdc.h"
#include "update/core/File.h"
#include "update/manifest/ChunkList.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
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

// The bytes of a chunk that no installed file holds, checked against its name; none when they
// could not be had (`failure` then says why, naming the chunk).
using MissingChunk =
    std::function<std::optional<QByteArray>(const ChunkRef& chunk, QString* failure)>;

// The bytes of a stored chunk `frame` when it decodes to exactly the bytes `chunk` names.
std::optional<QByteArray> DecodeNamedChunk(QByteArrayView frame, const ChunkRef& chunk);

// Whether `sources` has chunk `digest` as the whole of an installed file (what a chunk patch
// starts from: manifest/DepotLayout.h).
bool IsWholeFileChunk(const ChunkSources& sources, const Sha256& digest);

// The bytes of chunk `digest` read from the installed file that `sources` has it as, when they
// still carry its name and are at most `maximum` bytes; none otherwise.
std::optional<QByteArray> ReadWholeFileChunk(const ChunkSources& sources, const Sha256& digest,
                                             std::uint32_t maximum);

// The bytes of `chunks` one after another, read from the installed files `sources` has them in,
// each still carrying its name; none otherwise (what a patch of a file of several chunks starts
// from: manifest/ChunkPatchList.h).
std::optional<QByteArray> ReadSourceChunks(const ChunkSources& sources,
                                           const std::vector<ChunkRef>& chunks);

// The bytes chunk patch `patch` rebuilds from `earlier`, when they are exactly those `chunk`
// names.
std::optional<QByteArray> PatchedNamedChunk(QByteArrayView earlier, QByteArrayView patch,
                                            const ChunkRef& chunk);

struct AssemblyStats {
    int local = 0;   // chunks copied from installed files
    int missing = 0; // chunks `missing` gave
};

// Writes a file from its chunk list to `out`, in order. Each chunk comes from `sources` when the
// bytes found there still carry its name (an installed file may have changed since it was
// cut), otherwise from `missing`. The whole content must have `fileDigest`; its MD5 goes to
// `md5`. False, with `failure` saying why, when a chunk could not be had, a write failed, the
// content is not the file's or `stop` was requested.
bool AssembleFile(const std::vector<ChunkRef>& chunks, const Sha256& fileDigest,
                  const ChunkSources& sources, const MissingChunk& missing, QIODevice& out,
                  Md5* md5, AssemblyStats* stats, QString* failure, std::stop_token stop = {});

} // namespace update
