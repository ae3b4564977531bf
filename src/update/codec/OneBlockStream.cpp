/*
 * Cuts one block out of a bzip2 stream and decodes it by itself, so that blocks need not wait for
 * one another. OneBlockStreamInto shifts the block's bits to a byte boundary and puts a header
 * before and an end mark after them, which makes a complete small stream. DecodeOneBlock runs such
 * a stream through libbzip2 and passes the result to a callback piece by piece.
 */
#include "update/codec/OneBlockStream.h"

#include "update/codec/BlockScanner.h"
#include "update/codec/BzipMemory.h"
#include "update/core/PerThread.h"

#include <bzlib.h>

#include <cstring>
#include <iterator>
#include <memory>

namespace update {

namespace {

constexpr std::size_t kOutputPiece = 65536;

// Appends bits most significant first after the `used` bits of the last byte.
class BitAppender {
public:
    BitAppender(std::vector<unsigned char>& out, int used) : out_(out), used_(used) {}
    void Put(std::uint64_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            // 0 and 8 both mean that the last byte has no room, so a new one is started.
            if (used_ == 0 || used_ == 8) {
                out_.push_back(0);
                used_ = 0;
            }
            if ((value >> i) & 1)
                out_.back() = static_cast<unsigned char>(out_.back() | (0x80u >> used_));
            ++used_;
        }
    }

private:
    std::vector<unsigned char>& out_;
    int used_;
};

} // namespace

std::vector<unsigned char> OneBlockStream(const unsigned char* data, std::uint64_t startBit,
                                          std::uint64_t endBit, int level) {
    std::vector<unsigned char> out;
    OneBlockStreamInto(out, data, startBit, endBit, level);
    return out;
}

// endBit is exclusive. The range must hold at least 80 bits, the block's 48-bit mark and 32-bit
// CRC, since the CRC is read again below. The capacity of `out` is kept, so a reused vector saves
// an allocation.
void OneBlockStreamInto(std::vector<unsigned char>& out, const unsigned char* data,
                        std::uint64_t startBit, std::uint64_t endBit, int level) {
    // Bits 35 to 1060 make 1025 bits: 128 whole bytes and a rest of 1, read from byte 4 with a
    // shift of 3.
    const std::uint64_t bits = endBit - startBit;
    const std::size_t whole = static_cast<std::size_t>(bits / 8);
    const int rest = static_cast<int>(bits % 8);
    out.clear();
    // Up to 7 rest bits and the 80 bits of end mark and CRC fit in 11 bytes, so 12 are enough.
    out.reserve(4 + whole + 12);
    const unsigned char header[] = {'B', 'Z', 'h', static_cast<unsigned char>('0' + level)};
    out.assign(std::begin(header), std::end(header));
    const unsigned char* in = data + (startBit >> 3);
    const unsigned shift = static_cast<unsigned>(startBit & 7);
    const std::size_t at = out.size();
    out.resize(at + whole);
    if (shift == 0) {
        std::memcpy(out.data() + at, in, whole);
    } else {
        // With a shift of 3, each byte takes the low five bits of in[j] and the high three of in[j
        // + 1]. The last read, in[whole], still holds bits of this block.
        for (std::size_t j = 0; j < whole; ++j)
            out[at + j] = static_cast<unsigned char>((in[j] << shift) | (in[j + 1] >> (8 - shift)));
    }
    BitAppender tail(out, 0);
    if (rest > 0)
        tail.Put(ReadBits(data, startBit + whole * 8, rest), rest);
    tail.Put(kEndMagic, 48);
    // A stream ends with the combined CRC of its blocks. For a single block that is the block's
    // own CRC, as the combination starts from 0, so the 32 bits behind its mark are copied.
    tail.Put(ReadBits(data, startBit + 48, 32), 32);
}

// BZ_STREAM_END means the whole block decoded and was accepted. BZ_OK means that `output` refused
// a piece; other values are errors.
int DecodeOneBlock(const std::vector<unsigned char>& stream, const BlockOutput& output) {
    // One decoder state per thread, its memory kept from one block to the next.
    struct Kept {
        BzipMemory memory;
        std::unique_ptr<char[]> piece{new char[kOutputPiece]};
    };
    static PerThread<Kept> perThread;
    Kept& kept = perThread.Get();
    BzipMemory& memory = kept.memory;
    char* const piece = kept.piece.get();
    bz_stream strm{};
    memory.Attach(strm);
    if (BZ2_bzDecompressInit(&strm, 0, 0) != BZ_OK)
        return BZ_MEM_ERROR;
    strm.next_in = reinterpret_cast<char*>(const_cast<unsigned char*>(stream.data()));
    strm.avail_in = static_cast<unsigned>(stream.size());
    int result = BZ_OK;
    for (;;) {
        strm.next_out = piece;
        strm.avail_out = kOutputPiece;
        result = BZ2_bzDecompress(&strm);
        const std::size_t produced = kOutputPiece - strm.avail_out;
        if (result != BZ_OK && result != BZ_STREAM_END)
            break;
        if (produced > 0 && !output(piece, produced)) {
            result = BZ_OK;
            break;
        }
        if (result == BZ_STREAM_END)
            break;
        // With no input left and room still in the piece, another call could make no progress and
        // the loop would not end. A full piece goes round again, since more output may be waiting.
        if (strm.avail_in == 0 && strm.avail_out > 0) {
            result = BZ_DATA_ERROR; // the block runs on past its bits
            break;
        }
    }
    // Hands the decoder's blocks back to `memory`, where this thread's next block finds them.
    BZ2_bzDecompressEnd(&strm);
    return result;
}

} // namespace update
