#pragma once

#include "update/core/File.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <optional>
#include <vector>

namespace update {

// One chunk of a depot file: the SHA-256 of its bytes (its name in the store) and its length.
struct ChunkRef {
    Sha256 digest{};
    std::uint32_t length = 0;

    friend bool operator==(const ChunkRef&, const ChunkRef&) = default;
};

// A file's chunk list as the depot stores it, named by its own SHA-256 (which the signed
// files.xml carries): the magic "MVCHUNK1", then per chunk in file order its 32-byte digest
// and its length as 4 bytes little-endian. Binary, because digests do not compress and a
// 2 GB file has some 30,000 chunks.
QByteArray FormatChunkList(const std::vector<ChunkRef>& chunks);

// The chunks of a stored list; none when it is malformed, when a chunk is empty or longer
// than `maximumChunk`, or when the lengths do not add up to `fileSize` (a list that cannot
// build the file is refused before anything is fetched).
std::optional<std::vector<ChunkRef>> ParseChunkList(QByteArrayView list, std::int64_t fileSize,
                                                    std::uint32_t maximumChunk);

// A list as fetched from the store: refused unless its SHA-256 is `name`, the digest the signed
// files.xml gives for it, so an altered or substituted list is refused before any chunk is
// fetched; then read as ParseChunkList reads it.
std::optional<std::vector<ChunkRef>> ReadNamedChunkList(QByteArrayView list, const Sha256& name,
                                                        std::int64_t fileSize,
                                                        std::uint32_t maximumChunk);

} // namespace update
