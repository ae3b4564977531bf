#include "update/core/RunOrder.h"

#include <algorithm>

namespace update {

void LargeEntriesFirst(std::vector<File>& list) {
    const auto large = [](const File& f) { return f.size > kSingleRequestThreshold; };
    MoveToFront(list, large);
    // Largest first, by what there is to decode: the files that start last are the short ones,
    // so no decoder is left alone with a long one at the end.
    const auto decoded = [](const File& f) { return f.rawSize >= 0 ? f.rawSize : f.size; };
    const auto end = std::find_if_not(list.begin(), list.end(), large);
    std::stable_sort(list.begin(), end,
                     [&](const File& a, const File& b) { return decoded(a) > decoded(b); });
}

std::optional<std::size_t> NewestEntry(const std::vector<File>& list) {
    std::optional<std::size_t> newest;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (!newest || list[*newest].timestamp < list[i].timestamp)
            newest = i;
    return newest;
}

} // namespace update
