#pragma once

#include "update/core/File.h"
#include "update/manifest/ChunkList.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>
#include <vector>

namespace update {

// A chunk of a file of several chunks offered as a patch from chunks of the file's earlier
// release: the reference is those chunks' bytes one after another, as they lay in the earlier
// file (a few neighbours give zstd the context that one chunk of new bytes lacks on its own).
struct ChunkPatch {
    Sha256 chunk{};
    std::vector<ChunkRef> reference; // 1 to kMaximumPatchReference chunks
};

inline constexpr std::size_t kMaximumPatchReference = 4;

// The name the store gives the patch (DepotLayout.h's ChunkPatchPath): the reference's one
// chunk, or the SHA-256 of its chunks' digests one after another.
Sha256 PatchReferenceKey(const std::vector<ChunkRef>& reference);

// A file's patch list as the depot stores it, named by its own SHA-256 (which the signed
// files.xml carries in the entry's patches attribute): the magic "MVPATCH1", then per patch
// the chunk's 32-byte digest, the number of reference chunks (one byte), and each reference
// chunk's digest and length (4 bytes little-endian).
QByteArray FormatChunkPatchList(const std::vector<ChunkPatch>& patches);

// The patches of a fetched list: none when its SHA-256 is not `name`, when it is malformed, or
// when a reference chunk is empty or longer than `maximumChunk`.
std::optional<std::vector<ChunkPatch>>
ReadNamedChunkPatchList(QByteArrayView list, const Sha256& name, std::uint32_t maximumChunk);

} // namespace update
