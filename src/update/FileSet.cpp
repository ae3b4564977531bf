#include "update/FileSet.h"

#include "update/PathCollator.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string>
#include <string_view>

namespace update {

namespace {

// Where paths compare as case-folded code units (the C locale) and all of them are ASCII,
// their lowered bytes order them as CompareFilePaths does, at the cost of a memcmp: all keys
// in one string, key i at [keyAt[i], keyAt[i + 1]). Otherwise `keyAt` is left empty.
std::string AsciiFoldedKeys(const std::vector<File>& files, std::vector<std::size_t>& keyAt) {
    std::string keys;
    if (!PathCollator::forThisThread().foldsCodeUnits())
        return keys;
    std::size_t total = 0;
    for (const File& f : files)
        total += static_cast<std::size_t>(f.path.size());
    keys.reserve(total);
    keyAt.reserve(files.size() + 1);
    for (const File& f : files) {
        keyAt.push_back(keys.size());
        for (const QChar c : f.path) {
            const char16_t u = c.unicode();
            if (u >= 0x80) {
                keyAt.clear();
                return {};
            }
            keys.push_back(static_cast<char>(u >= 'A' && u <= 'Z' ? u + ('a' - 'A') : u));
        }
    }
    keyAt.push_back(keys.size());
    return keys;
}

} // namespace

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
    std::vector<std::size_t> keyAt;
    const std::string keys = AsciiFoldedKeys(files_, keyAt);
    if (!keyAt.empty()) {
        auto key = [&](std::uint32_t i) {
            return std::string_view(keys).substr(keyAt[i], keyAt[i + 1] - keyAt[i]);
        };
        std::stable_sort(order.begin(), order.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return key(a) < key(b); });
        order.erase(std::unique(order.begin(), order.end(),
                                [&](std::uint32_t a, std::uint32_t b) { return key(a) == key(b); }),
                    order.end());
    } else {
        std::stable_sort(order.begin(), order.end(), [this](std::uint32_t a, std::uint32_t b) {
            return CompareFilePaths(files_[a], files_[b]);
        });
        // Stable: of equal paths the first given comes first, and unique keeps it.
        order.erase(std::unique(order.begin(), order.end(),
                                [this](std::uint32_t a, std::uint32_t b) {
                                    return !CompareFilePaths(files_[a], files_[b]);
                                }),
                    order.end());
    }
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
