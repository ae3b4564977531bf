#pragma once

#include <cstdint>

namespace update {

// The sizes content-defined chunking cuts between (codec/FastCdc.h); a depot names the ones it
// was cut with, so that a launcher cuts installed files the same way.
struct ChunkSizes {
    std::uint32_t minimum;
    std::uint32_t average; // a power of two
    std::uint32_t maximum;

    friend bool operator==(const ChunkSizes&, const ChunkSizes&) = default;
};

// Chosen by measurement (chunk_size_bench on a 48 MB file with 20 scattered edits and on a
// 40 MB tree of libraries, fonts and icons): against 64 KiB, a 32 KiB average fetches 20-40 %
// fewer bytes after an edit for a store 1-3 % larger; 16 KiB saves a little more but doubles
// the chunks again (requests, list sizes).
inline constexpr ChunkSizes kDepotChunkSizes{8 * 1024, 32 * 1024, 128 * 1024};

} // namespace update
