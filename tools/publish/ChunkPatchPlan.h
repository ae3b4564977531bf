#pragma once

#include "update/manifest/ChunkList.h"

#include <optional>
#include <vector>

namespace publish {

// For each chunk of a file's new list (`now`), the chunks of its earlier list to patch it from:
// none for a chunk the earlier release has already; otherwise the earlier chunk that lay where
// this one lies (counted from the last chunk both releases share before it, so an insertion
// or a removal before it does not throw the guess off) and its neighbours on each side.
std::vector<std::optional<std::vector<update::ChunkRef>>>
PlanChunkPatches(const std::vector<update::ChunkRef>& earlier,
                 const std::vector<update::ChunkRef>& now);

} // namespace publish
