#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace update {

// The two 48-bit marks of a bzip2 stream. They sit at any bit offset: blocks are not padded
// to bytes.
inline constexpr std::uint64_t kBlockMagic = 0x314159265359;
inline constexpr std::uint64_t kEndMagic = 0x177245385090;

enum class BlockMarkKind { Block, End };

struct BlockMark {
    std::uint64_t bit; // offset from the first bit of the data, most significant bit first
    BlockMarkKind kind;
};

// `count` bits (at most 56) from `bit` onwards; the bytes they lie in must be inside `data`.
std::uint64_t ReadBits(const unsigned char* data, std::uint64_t bit, int count);

// The mark starting exactly at `bit`, if any; needs the 7 bytes from the one holding `bit`.
std::optional<BlockMarkKind> MarkAt(const unsigned char* data, std::size_t size, std::uint64_t bit);

// The first mark starting at or after `fromBit` in data[0, size). `resume` receives the first
// bit not yet looked at (the last bytes wait for more data); a search that found a mark resumes
// after it.
std::optional<BlockMark> FindBlockMark(const unsigned char* data, std::size_t size,
                                       std::uint64_t fromBit, std::uint64_t& resume);

} // namespace update
