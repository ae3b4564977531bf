#pragma once

#include "update/codec/Bzip2Decoder.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace update {

// The bits [startBit, endBit) of `data` (one block, from its mark up to the next mark) made into
// a stream of its own that libbz2 decodes: the header "BZh<level>", the block shifted to a byte
// boundary, the end mark and the block's CRC as the stream's combined CRC. The block's CRC is
// read from the 32 bits after its mark, so those bits must be inside `data`.
std::vector<unsigned char> OneBlockStream(const unsigned char* data, std::uint64_t startBit,
                                          std::uint64_t endBit, int level);
// The same into `out`, replacing its contents and keeping its capacity.
void OneBlockStreamInto(std::vector<unsigned char>& out, const unsigned char* data,
                        std::uint64_t startBit, std::uint64_t endBit, int level);

// Decodes a stream of OneBlockStream. Returns BZ_STREAM_END when the whole block decoded and
// matched its CRC; BZ_OK when `output` stopped it; otherwise libbz2's error (BZ_DATA_ERROR also
// when the bits ran out before the block's end).
int DecodeOneBlock(const std::vector<unsigned char>& stream, const BlockOutput& output);

} // namespace update
