#pragma once

#include "update/core/File.h"
#include "update/core/ChunkSizes.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace update {

// Where a depot lives below the base address, beside files.xml and the .bz2 files:
//
//   chunks/ab/<sha256>.zst    one chunk, named by the SHA-256 of its bytes (ZstdChunk.h)
//   chunks/ab/<sha256>.list   one file's chunk list, named by its own SHA-256 (ChunkList.h)
//
// "ab" is the name's first two digits. Nothing there ever changes under its name, so any
// cache may keep it for good. files.xml says it has a depot with an attribute of its document
// element, depot="fastcdc MIN AVG MAX" (the chunk sizes a launcher cuts its own files with),
// and each entry's content through attributes older launchers ignore: a file of two or more
// chunks carries chunks="<SHA-256 of its list>"; a file of one chunk has none, its chunk being
// named by the entry's sha256; an empty file has no chunk.

QString ChunkPath(const Sha256& digest);     // "chunks/ab/<hex>.zst"
QString ChunkListPath(const Sha256& digest); // "chunks/ab/<hex>.list"

QByteArray FormatDepotAttribute(const ChunkSizes& sizes);
// The sizes the attribute gives; none when it is malformed or not a chunker this build knows.
std::optional<ChunkSizes> ParseDepotAttribute(QByteArrayView text);

QString DigestHex(const Sha256& digest);
std::optional<Sha256> ParseDigestHex(QByteArrayView text);

} // namespace update
