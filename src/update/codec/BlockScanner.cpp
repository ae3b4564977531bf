#include "update/codec/BlockScanner.h"

#include <algorithm>
#include <array>

namespace update {

namespace {

constexpr std::uint64_t kMask48 = (std::uint64_t(1) << 48) - 1;
// A mark starting in byte i covers byte i + 1 whole, whatever its bit offset; the byte rules out
// almost every candidate, so most bytes cost one lookup.
constexpr int kMarkBytes = 7;

// For each value of byte i + 1, the offsets (bits 0-7) a block mark could start at in byte i,
// and those of an end mark (bits 8-15).
constexpr std::array<std::uint16_t, 256> BuildCandidates() {
    std::array<std::uint16_t, 256> table{};
    for (int s = 0; s < 8; ++s) {
        table[(kBlockMagic >> (32 + s)) & 0xFF] |= std::uint16_t(1u << s);
        table[(kEndMagic >> (32 + s)) & 0xFF] |= std::uint16_t(1u << (8 + s));
    }
    return table;
}
constexpr std::array<std::uint16_t, 256> kCandidates = BuildCandidates();

} // namespace

std::uint64_t ReadBits(const unsigned char* data, std::uint64_t bit, int count) {
    const std::size_t byte = static_cast<std::size_t>(bit >> 3);
    const int skip = static_cast<int>(bit & 7);
    const int bytes = (skip + count + 7) / 8;
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | data[byte + static_cast<std::size_t>(i)];
    value >>= bytes * 8 - skip - count;
    return value & ((std::uint64_t(1) << count) - 1);
}

std::optional<BlockMarkKind> MarkAt(const unsigned char* data, std::size_t size,
                                    std::uint64_t bit) {
    if ((bit >> 3) + kMarkBytes > size)
        return std::nullopt;
    const std::uint64_t bits = ReadBits(data, bit, 48);
    if (bits == kBlockMagic)
        return BlockMarkKind::Block;
    if (bits == kEndMagic)
        return BlockMarkKind::End;
    return std::nullopt;
}

std::optional<BlockMark> FindBlockMark(const unsigned char* data, std::size_t size,
                                       std::uint64_t fromBit, std::uint64_t& resume) {
    std::size_t i = static_cast<std::size_t>(fromBit >> 3);
    const unsigned firstShift = static_cast<unsigned>(fromBit & 7);
    for (; i + kMarkBytes <= size; ++i) {
        unsigned candidates = kCandidates[data[i + 1]];
        if (candidates == 0)
            continue;
        if (i == (fromBit >> 3)) // offsets before fromBit in its own byte were looked at
            candidates &= ~((1u << firstShift) - 1) & ~(((1u << firstShift) - 1) << 8);
        for (unsigned s = 0; s < 8; ++s) {
            if (!(candidates & (0x101u << s)))
                continue;
            const std::uint64_t bit = std::uint64_t(i) * 8 + s;
            const std::uint64_t bits = ReadBits(data, bit, 48) & kMask48;
            if ((candidates & (1u << s)) && bits == kBlockMagic) {
                resume = bit + 1;
                return BlockMark{bit, BlockMarkKind::Block};
            }
            if ((candidates & (0x100u << s)) && bits == kEndMagic) {
                resume = bit + 1;
                return BlockMark{bit, BlockMarkKind::End};
            }
        }
    }
    resume = std::max<std::uint64_t>(fromBit, std::uint64_t(i) * 8);
    return std::nullopt;
}

} // namespace update
