/*
 * Moves files above the single-request threshold to the front of a list and finds the newest
 * entry.
 */
#include "update/RunOrder.h"

namespace update {

void LargeEntriesFirst(std::vector<File>& list) {
    MoveToFront(list, [](const File& f) { return f.size > kSingleRequestThreshold; });
}

// The first of several equal timestamps wins; an empty list gives nullopt.
std::optional<std::size_t> NewestEntry(const std::vector<File>& list) {
    std::optional<std::size_t> newest;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (!newest || list[*newest].timestamp < list[i].timestamp)
            newest = i;
    return newest;
}

} // namespace update
