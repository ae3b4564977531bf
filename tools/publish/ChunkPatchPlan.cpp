/*
 * Walks the new chunk list once and finds chunks both lists hold by digest; each one found resets
 * the offset between the two layouts, which places the changed chunks after it.
 */
#include "ChunkPatchPlan.h"

#include <algorithm>
#include <map>

namespace publish {

std::vector<std::optional<std::vector<update::ChunkRef>>>
PlanChunkPatches(const std::vector<update::ChunkRef>& earlier,
                 const std::vector<update::ChunkRef>& now) {
    std::vector<std::optional<std::vector<update::ChunkRef>>> plan(now.size());
    if (earlier.empty())
        return plan;
    std::vector<std::int64_t> starts;
    // emplace keeps the first index when a digest repeats in the earlier list.
    std::map<update::Sha256, std::size_t> firstAt;
    std::int64_t offset = 0;
    for (std::size_t i = 0; i < earlier.size(); ++i) {
        starts.push_back(offset);
        firstAt.emplace(earlier[i].digest, i);
        offset += earlier[i].length;
    }
    std::int64_t shift = 0; // where the earlier file's bytes now lie, minus where they lay
    offset = 0;
    for (std::size_t i = 0; i < now.size(); offset += now[i].length, ++i) {
        if (const auto shared = firstAt.find(now[i].digest); shared != firstAt.end()) {
            shift = offset - starts[shared->second];
            continue;
        }
        // With earlier starts 0, 100, 200, 300 and a shared chunk moved from 100 to 150, shift is
        // 50: a new chunk at 250 looks up 200, at is 2, and chunks 1 to 3 are taken.
        const auto after = std::upper_bound(starts.begin(), starts.end(), offset - shift);
        const std::size_t at =
            after == starts.begin() ? 0 : std::size_t(after - starts.begin()) - 1;
        const std::size_t from = at == 0 ? 0 : at - 1;
        const std::size_t to = std::min(earlier.size(), at + 2);
        plan[i] = std::vector<update::ChunkRef>(earlier.begin() + std::ptrdiff_t(from),
                                                earlier.begin() + std::ptrdiff_t(to));
    }
    return plan;
}

} // namespace publish
