#pragma once

#include "update/codec/BlockDecodePool.h"
#include "update/codec/Bzip2Decoder.h"
#include "update/codec/OneBlockStream.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace update {

// Decodes one bzip2 stream on the block pool's workers as its bytes arrive. Block marks are
// found at their bit offsets, each block goes to a worker as a stream of its own, and the
// output comes back in block order on the caller's thread. A block that fails (a mark that was
// only a pattern inside compressed data) is joined with the next one and decoded again; the
// stream's combined CRC is checked at its end. A few blocks are in flight at a time, so memory
// stays bounded whatever the stream's size.
class ParallelBzip2Decoder final : public Bzip2Decoder {
public:
    explicit ParallelBzip2Decoder(BlockDecodePool& pool = BlockDecodePool::Instance());
    ~ParallelBzip2Decoder() override;
    ParallelBzip2Decoder(const ParallelBzip2Decoder&) = delete;
    ParallelBzip2Decoder& operator=(const ParallelBzip2Decoder&) = delete;

    // Takes the next bytes of the stream and gives decoded output, in order, to `output`.
    // Returns how many bytes belong to the stream: all of them until its end, then up to its
    // last byte (the rest is the next stream's). See bzResult() and stopped() after it.
    std::size_t Feed(const char* data, std::size_t size, const BlockOutput& output) override;

    // As libbz2 would say: BZ_OK (more bytes expected), BZ_STREAM_END (every byte of output
    // given, the combined CRC matched), BZ_DATA_ERROR_MAGIC (no bzip2 header) or BZ_DATA_ERROR.
    int bzResult() const override { return result_; }
    // Whether `output` refused a piece; nothing more is decoded then.
    bool stopped() const { return stopped_; }

    // Drops the stream and its blocks in flight; the next byte fed starts a new stream.
    void Reset();
    void Start() override { Reset(); }
    void End() override { Reset(); }

private:
    struct Segment;
    struct Shared;

    void Advance(const BlockOutput& output);
    // The stream header and its first mark; false until both are here, or when they are wrong.
    bool ReadHeader();
    // Closes a block at each mark found in what arrived, keeping at most maxInFlight_ in
    // flight; false when decoding stops here (a fault, or the output refused a piece).
    bool ScanMarks(const BlockOutput& output);
    void Close(std::uint64_t end, bool endsAtEnd);
    std::shared_ptr<Segment> MakeSegment(std::uint64_t start, std::uint64_t end, bool endsAtEnd,
                                         std::vector<std::uint64_t> marks);
    bool SettleHead(const BlockOutput& output, bool wait);
    // Keeps a finished block's buffers for the next blocks: no large allocation per block.
    void Recycle(Segment& segment);
    bool EmitSegment(const Segment& segment, const BlockOutput& output);
    void Resolve(const BlockOutput& output);
    void Trim();
    std::uint32_t CrcAfter(std::uint64_t mark) const;
    std::uint64_t MaxSegmentBits() const;
    std::uint64_t BufferEndBit() const { return (bufferBase_ + buffer_.size()) * 8; }

    BlockDecodePool& pool_;
    std::shared_ptr<Shared> shared_;
    std::size_t maxInFlight_;
    std::vector<unsigned char> buffer_; // the stream from the oldest block not yet given out
    std::uint64_t bufferBase_ = 0;      // stream offset of buffer_[0]
    int level_ = 0;                     // 0 until the header arrived
    bool firstMarkSeen_ = false;
    std::uint64_t openStart_ = 0; // the block still arriving
    std::vector<std::uint64_t> openMarks_;
    std::uint64_t scanFrom_ = 0;
    std::optional<std::uint64_t> endMark_;
    std::deque<std::shared_ptr<Segment>> queue_;
    std::vector<std::vector<unsigned char>> spareStreams_;
    std::vector<std::vector<char>> spareOutputs_;
    std::uint32_t combinedCrc_ = 0;
    std::uint64_t endByte_ = 0;
    int result_ = 0;
    bool stopped_ = false;
};

} // namespace update
