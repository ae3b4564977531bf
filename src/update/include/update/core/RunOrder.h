#pragma once

#include "update/core/File.h"

#include <optional>
#include <vector>

namespace update {

// An entry bigger than this is fetched with a request of its own.
inline constexpr std::int64_t kSingleRequestThreshold = 9'437'184;

// Moves the entries for which `first` holds to the front: from the first entry that fails it,
// each later entry that passes is exchanged with it. Not a stable order for the others.
template <typename Predicate> void MoveToFront(std::vector<File>& list, Predicate first) {
    std::size_t k = 0;
    while (k < list.size() && first(list[k]))
        ++k;
    for (std::size_t j = k + 1; j < list.size(); ++j)
        if (first(list[j]))
            std::swap(list[k++], list[j]);
}

// Large entries (over the single-request threshold) before all others, the largest decoded
// size (the download size where the manifest gives none) first; equals keep their order.
void LargeEntriesFirst(std::vector<File>& list);

// The index of the entry with the greatest timestamp (the first of equals); none for an
// empty list.
std::optional<std::size_t> NewestEntry(const std::vector<File>& list);

} // namespace update
