#include "update/FileSet.h"

#include "update/PathCollator.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <string>
#include <string_view>

namespace update {

namespace {

// Where paths compare as case-folded code units (the C locale) and all of them are ASCII,
// their lowered bytes order them as CompareFilePaths does: all keys in one string, key i at
// [keyAt[i], keyAt[i + 1]). Otherwise `keyAt` is left empty.
std::string AsciiFoldedKeys(const std::vector<File>& files, std::vector<std::size_t>& keyAt) {
    std::string keys;
    std::size_t total = 0;
    for (const File& f : files)
        total += static_cast<std::size_t>(f.path.size());
    keys.resize(total);
    keyAt.reserve(files.size() + 1);
    char* out = keys.data();
    for (const File& f : files) {
        keyAt.push_back(static_cast<std::size_t>(out - keys.data()));
        const char16_t* c = reinterpret_cast<const char16_t*>(f.path.constData());
        const char16_t* end = c + f.path.size();
        char16_t any = 0;
        for (; c != end; ++c) {
            const char16_t u = *c;
            any |= u;
            *out++ = static_cast<char>(u >= 'A' && u <= 'Z' ? u + ('a' - 'A') : u);
        }
        if (any >= 0x80) {
            keyAt.clear();
            return {};
        }
    }
    keyAt.push_back(keys.size());
    return keys;
}

// Positions in sorted order and, by sorted position, whether an entry repeats the path before
// it. Ties keep the given order, so the first of equal paths comes first.
struct SortedOrder {
    std::vector<std::uint32_t> order;
    std::vector<bool> repeat;
};

template <typename Compare> SortedOrder SortBy(std::size_t n, Compare compare) {
    SortedOrder s;
    s.order.resize(n);
    std::iota(s.order.begin(), s.order.end(), 0u);
    std::sort(s.order.begin(), s.order.end(), [&](std::uint32_t a, std::uint32_t b) {
        const int c = compare(a, b);
        return c < 0 || (c == 0 && a < b);
    });
    s.repeat.resize(n);
    for (std::size_t k = 1; k < n; ++k)
        s.repeat[k] = compare(s.order[k - 1], s.order[k]) == 0;
    return s;
}

int Sign(int v) {
    return (v > 0) - (v < 0);
}

SortedOrder SortPaths(const std::vector<File>& files) {
    const PathCollator& collator = PathCollator::forThisThread();
    if (collator.foldsCodeUnits()) {
        std::vector<std::size_t> keyAt;
        const std::string keys = AsciiFoldedKeys(files, keyAt);
        if (!keyAt.empty()) {
            // Each key computed once; a comparison is then a memcmp.
            struct Key {
                const char* data;
                std::size_t size;
            };
            std::vector<Key> key(files.size());
            for (std::size_t i = 0; i < files.size(); ++i)
                key[i] = {keys.data() + keyAt[i], keyAt[i + 1] - keyAt[i]};
            return SortBy(files.size(), [&key](std::uint32_t a, std::uint32_t b) {
                const Key& x = key[a];
                const Key& y = key[b];
                const int c = std::memcmp(x.data, y.data, std::min(x.size, y.size));
                return c != 0 ? c : (x.size > y.size) - (x.size < y.size);
            });
        }
        // Outside ASCII, Qt's case folding decides: compare each time.
        return SortBy(files.size(), [&files](std::uint32_t a, std::uint32_t b) {
            return CompareFilePaths(files[a], files[b])   ? -1
                   : CompareFilePaths(files[b], files[a]) ? 1
                                                          : 0;
        });
    }
    // The locale's collation: one sort key per path, then comparisons of keys. An empty path
    // sorts first even where the collation ignores every character of another path.
    std::vector<QCollatorSortKey> key;
    key.reserve(files.size());
    for (const File& f : files)
        key.push_back(collator.sortKey(f.path));
    return SortBy(files.size(), [&](std::uint32_t a, std::uint32_t b) {
        const bool ea = files[a].path.isEmpty();
        const bool eb = files[b].path.isEmpty();
        if (ea || eb)
            return int(eb) - int(ea);
        return Sign(key[a].compare(key[b]));
    });
}

// Moves entries so that position k holds the one that was at order[k], following each cycle
// of the permutation with one entry aside: no second array of entries.
void Permute(std::vector<File>& files, std::vector<std::uint32_t>& order) {
    for (std::uint32_t k = 0; k < order.size(); ++k) {
        if (order[k] == k)
            continue;
        File aside = std::move(files[k]);
        std::uint32_t j = k;
        for (;;) {
            const std::uint32_t from = order[j];
            order[j] = j; // done
            if (from == k) {
                files[j] = std::move(aside);
                break;
            }
            files[j] = std::move(files[from]);
            j = from;
        }
    }
}

} // namespace

void FileSet::assign(std::vector<File> entries) {
    files_ = std::move(entries);
    // Publishers write the manifest in this order already: then one pass finds it so.
    if (std::adjacent_find(files_.begin(), files_.end(), [](const File& a, const File& b) {
            return !CompareFilePaths(a, b);
        }) == files_.end())
        return;
    SortedOrder sorted = SortPaths(files_);
    Permute(files_, sorted.order);
    std::size_t kept = 0;
    for (std::size_t k = 0; k < files_.size(); ++k)
        if (!sorted.repeat[k]) {
            if (kept != k)
                files_[kept] = std::move(files_[k]);
            ++kept;
        }
    files_.erase(files_.begin() + static_cast<std::ptrdiff_t>(kept), files_.end());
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
