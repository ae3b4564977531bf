#include "update/codec/FastCdc.h"

#include <QIODevice>

#include <array>
#include <bit>
#include <cassert>
#include <vector>

namespace update {

namespace {

// The gear table: 256 fixed pseudo-random words (splitmix64 from a fixed seed). Changing it,
// or the masks, changes every chunk name in every published depot.
constexpr std::array<std::uint64_t, 256> kGear = [] {
    std::array<std::uint64_t, 256> table{};
    std::uint64_t state = 0x4d6f726176656c00ULL;
    for (auto& value : table) {
        state += 0x9e3779b97f4a7c15ULL;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        value = z ^ (z >> 31);
    }
    return table;
}();

// The top `bits` bits: with a gear hash, bit k depends on the last k + 1 bytes, so the top
// bits see the widest window.
constexpr std::uint64_t TopBits(int bits) {
    return bits <= 0 ? 0 : ~std::uint64_t(0) << (64 - bits);
}

// Normalization level 2, as the paper recommends: chunk sizes gather around the average.
constexpr int kNormalization = 2;

} // namespace

FastCdc::FastCdc(ChunkSizes sizes)
    : sizes_(sizes), maskSmall_(TopBits(std::countr_zero(sizes.average) + kNormalization)),
      maskLarge_(TopBits(std::countr_zero(sizes.average) - kNormalization)) {
    assert(std::has_single_bit(sizes.average));
    assert(sizes.minimum > 0 && sizes.minimum <= sizes.average && sizes.average <= sizes.maximum);
}

std::size_t FastCdc::NextCut(const unsigned char* data, std::size_t size) const {
    if (size <= sizes_.minimum)
        return size;
    const std::size_t end = std::min<std::size_t>(size, sizes_.maximum);
    const std::size_t normal = std::min<std::size_t>(end, sizes_.average);
    std::uint64_t hash = 0;
    std::size_t i = sizes_.minimum;
    for (; i < normal; ++i) {
        hash = (hash << 1) + kGear[data[i]];
        if (!(hash & maskSmall_))
            return i + 1;
    }
    for (; i < end; ++i) {
        hash = (hash << 1) + kGear[data[i]];
        if (!(hash & maskLarge_))
            return i + 1;
    }
    return end;
}

std::vector<std::uint32_t> FastCdc::Cut(QByteArrayView content) const {
    std::vector<std::uint32_t> lengths;
    const auto* data = reinterpret_cast<const unsigned char*>(content.data());
    std::size_t left = static_cast<std::size_t>(content.size());
    while (left > 0) {
        const std::size_t n = NextCut(data, left);
        lengths.push_back(static_cast<std::uint32_t>(n));
        data += n;
        left -= n;
    }
    return lengths;
}

bool FastCdc::CutStream(QIODevice& in,
                        const std::function<bool(const unsigned char*, std::size_t)>& chunk) const {
    std::vector<unsigned char> buffer(2 * std::size_t(sizes_.maximum));
    std::size_t start = 0;
    std::size_t filled = 0;
    bool atEnd = false;
    for (;;) {
        // Refill whenever less than a maximum chunk is buffered, so every cut sees what
        // NextCut needs to be the same as on the whole content.
        if (!atEnd && filled - start < sizes_.maximum) {
            std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(start),
                      buffer.begin() + static_cast<std::ptrdiff_t>(filled), buffer.begin());
            filled -= start;
            start = 0;
            while (!atEnd && filled < buffer.size()) {
                const qint64 n = in.read(reinterpret_cast<char*>(buffer.data() + filled),
                                         static_cast<qint64>(buffer.size() - filled));
                if (n < 0)
                    return false;
                atEnd = n == 0;
                filled += static_cast<std::size_t>(n);
            }
        }
        if (start == filled)
            return true;
        const std::size_t n = NextCut(buffer.data() + start, filled - start);
        if (!chunk(buffer.data() + start, n))
            return false;
        start += n;
    }
}

} // namespace update
