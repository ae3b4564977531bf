#include "update/core/FileSet.h"

#include "update/core/PathCollator.h"

#include <algorithm>
#include <array>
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

// Thirty-one key bytes from `depth` on, the first most significant, and in the last byte how
// many the key has there (32 when it goes on past them): a key that ends sorts before its
// continuations, as in a byte-wise comparison.
struct KeyChunk {
    static constexpr std::size_t kBytes = 31;
    std::array<std::uint64_t, 4> words{};

    KeyChunk(const char* key, std::size_t size, std::size_t depth) {
        const std::size_t have = size > depth ? size - depth : 0;
        std::array<unsigned char, 32> bytes{};
        std::memcpy(bytes.data(), key + depth, std::min(have, kBytes));
        bytes[kBytes] = static_cast<unsigned char>(std::min(have, kBytes + 1));
        for (std::size_t w = 0; w < words.size(); ++w) {
            std::uint64_t v = 0;
            for (std::size_t i = 0; i < 8; ++i)
                v = (v << 8) | bytes[8 * w + i];
            words[w] = v;
        }
    }
    KeyChunk() = default;

    bool operator==(const KeyChunk&) const = default;
    // Word by word, stopping at the first that differs.
    int compare(const KeyChunk& o) const {
        for (std::size_t w = 0; w < words.size(); ++w)
            if (words[w] != o.words[w])
                return words[w] < o.words[w] ? -1 : 1;
        return 0;
    }
    bool goesOn() const { return (words.back() & 0xFF) == kBytes + 1; }
};

// Byte-wise order of the keys, thirty-one bytes at a time: each round sorts records that carry
// their chunk and their key's place, and only runs that agree so far go on to the next chunk,
// so a key is read once per round rather than at every comparison.
SortedOrder SortByteKeys(const std::string& keys, const std::vector<std::size_t>& keyAt) {
    struct Record {
        KeyChunk chunk;
        const char* key;
        std::uint32_t size;
        std::uint32_t index;
    };
    const std::size_t n = keyAt.size() - 1;
    std::vector<Record> records(n);
    for (std::uint32_t i = 0; i < n; ++i)
        records[i] = {
            {}, keys.data() + keyAt[i], static_cast<std::uint32_t>(keyAt[i + 1] - keyAt[i]), i};
    SortedOrder s;
    s.repeat.resize(n);
    struct Range {
        std::size_t begin, end, depth;
    };
    std::vector<Range> pending{{0, n, 0}};
    while (!pending.empty()) {
        const Range r = pending.back();
        pending.pop_back();
        for (std::size_t k = r.begin; k < r.end; ++k)
            records[k].chunk = KeyChunk(records[k].key, records[k].size, r.depth);
        const auto begin = records.begin() + static_cast<std::ptrdiff_t>(r.begin);
        const auto end = records.begin() + static_cast<std::ptrdiff_t>(r.end);
        // Ties by position: of equal keys the first given comes first. A run is in that
        // order already, so when the chunk does not split it there is nothing to do.
        const auto before = [](const Record& a, const Record& b) {
            const int c = a.chunk.compare(b.chunk);
            return c < 0 || (c == 0 && a.index < b.index);
        };
        if (!std::is_sorted(begin, end, before))
            std::sort(begin, end, before);
        for (std::size_t k = r.begin; k < r.end;) {
            std::size_t run = k + 1;
            while (run < r.end && records[run].chunk == records[k].chunk)
                ++run;
            if (run - k > 1) {
                if (records[k].chunk.goesOn())
                    pending.push_back({k, run, r.depth + KeyChunk::kBytes});
                else
                    for (std::size_t d = k + 1; d < run; ++d)
                        s.repeat[d] = true; // the whole key is equal
            }
            k = run;
        }
    }
    s.order.resize(n);
    for (std::size_t k = 0; k < n; ++k)
        s.order[k] = records[k].index;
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
        if (!keyAt.empty())
            return SortByteKeys(keys, keyAt);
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
