#pragma once

#include "update/core/ChunkSizes.h"
#include "update/core/File.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace update {

// Where a depot lives below the base address, beside files.xml and the .bz2 files:
//
//   chunks/ab/<sha256>.zst    one chunk, named by the SHA-256 of its bytes (ZstdChunk.h)
//   chunks/ab/<sha256>.list   one file's chunk list, named by its own SHA-256 (ChunkList.h)
//   chunks/ab/<sha256>.from-<earlier sha256>.zst
//                             the chunk as a zstd patch (codec/ZstdPatch.h) from an earlier
//                             chunk: a small file changed a little costs the change
//   chunks/ab/<sha256>.patches
//                             one file's patch list, named by its own SHA-256
//                             (ChunkPatchList.h): which of its chunks come as patches from
//                             chunks of its earlier release
//
// "ab" is the name's first two digits. Nothing there ever changes under its name, so any
// cache may keep it for good. files.xml says it has a depot with an attribute of its document
// element, depot="fastcdc MIN AVG MAX" (the chunk sizes a launcher cuts its own files with),
// and each entry's content through attributes older launchers ignore: a file of two or more
// chunks carries chunks="<SHA-256 of its list>"; a file of one chunk has none, its chunk being
// named by the entry's sha256; an empty file has no chunk. A file of one chunk whose earlier
// release was one chunk too may carry from="<that chunk's SHA-256>": the store then holds a
// patch from it, worth fetching by a player who still has it. A file of several chunks may carry
// patches="<SHA-256 of its patch list>"; the patches there are named by the chunk and the key of
// their reference (ChunkPatchList.h's PatchReferenceKey).

QString ChunkPath(const Sha256& digest);          // "chunks/ab/<hex>.zst"
QString ChunkListPath(const Sha256& digest);      // "chunks/ab/<hex>.list"
QString ChunkPatchListPath(const Sha256& digest); // "chunks/ab/<hex>.patches"
// "chunks/ab/<hex>.from-<hex of from>.zst"
QString ChunkPatchPath(const Sha256& digest, const Sha256& from);

QByteArray FormatDepotAttribute(const ChunkSizes& sizes);
// The sizes the attribute gives; none when it is malformed or not a chunker this build knows.
std::optional<ChunkSizes> ParseDepotAttribute(QByteArrayView text);

QString DigestHex(const Sha256& digest);
std::optional<Sha256> ParseDigestHex(QByteArrayView text);

} // namespace update
