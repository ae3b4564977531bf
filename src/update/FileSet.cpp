#include "update/FileSet.h"

#include <algorithm>
#include <cstdint>
#include <numeric>

namespace update {

void FileSet::assign(std::vector<File> entries) {
    files_ = std::move(entries);
    // Publishers write the manifest in this order already: then one pass finds it so.
    if (std::adjacent_find(files_.begin(), files_.end(), [](const File& a, const File& b) {
            return !CompareFilePaths(a, b);
        }) == files_.end())
        return;
    // Sort positions rather than entries: an entry is large to move.
    std::vector<std::uint32_t> order(files_.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [this](std::uint32_t a, std::uint32_t b) {
        return CompareFilePaths(files_[a], files_[b]);
    });
    // Stable: of equal paths the first given comes first, and unique keeps it.
    order.erase(std::unique(order.begin(), order.end(),
                            [this](std::uint32_t a, std::uint32_t b) {
                                return !CompareFilePaths(files_[a], files_[b]);
                            }),
                order.end());
    std::vector<File> sorted;
    sorted.reserve(order.size());
    for (std::uint32_t i : order)
        sorted.push_back(std::move(files_[i]));
    files_ = std::move(sorted);
}

std::pair<FileSet::const_iterator, bool> FileSet::insert(File file) {
    auto at = std::lower_bound(files_.begin(), files_.end(), file, CompareFilePaths);
    if (at != files_.end() && !CompareFilePaths(file, *at))
        return {at, false};
    at = files_.insert(at, std::move(file));
    return {at, true};
}

FileSet::const_iterator FileSet::find(const File& key) const {
    const auto at = std::lower_bound(files_.begin(), files_.end(), key, CompareFilePaths);
    if (at != files_.end() && !CompareFilePaths(key, *at))
        return at;
    return files_.end();
}

} // namespace update
