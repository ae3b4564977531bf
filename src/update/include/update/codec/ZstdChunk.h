#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstddef>

namespace update {

// One depot chunk as stored: a single zstd frame that records its decoded size and carries no
// checksum of its own (the chunk's name, the SHA-256 of its bytes, is the check). Where zstd
// gains nothing it writes the bytes as raw blocks inside the frame, so an incompressible chunk
// costs a dozen bytes more than itself and every chunk decodes the same way.

// The level for chunks unless the operator picks another: near the top of zstd's range, for
// ratio; decoding speed hardly depends on it.
inline constexpr int kDefaultChunkLevel = 19;

// The largest frame a chunk of at most `maximumChunk` bytes can be stored as: a longer answer is
// no chunk.
std::size_t ChunkFrameLimit(std::size_t maximumChunk);

// The frame for `raw` at `level` (1 to 22); empty only when zstd fails (out of memory).
QByteArray CompressChunk(QByteArrayView raw, int level);

// The bytes of `frame`, which must be exactly one frame that decodes to `expectedSize` bytes;
// false for anything else (a damaged or substituted chunk, trailing bytes, another size).
bool DecompressChunk(QByteArrayView frame, std::size_t expectedSize, QByteArray* raw);

} // namespace update
