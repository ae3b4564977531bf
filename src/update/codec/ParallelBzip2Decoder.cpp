#include "update/codec/ParallelBzip2Decoder.h"

#include "platform/ThreadSync.h"
#include "update/codec/BlockScanner.h"

#include <bzlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

namespace update {

namespace {

// Bytes taken into the buffer at a time, so one large Feed does not hold a whole stream.
constexpr std::size_t kSlice = 256 * 1024;
// Output a worker holds for a block; a block that decodes to more (long runs) is decoded again
// on the caller's thread for the rest, so memory stays bounded.
constexpr std::size_t kHeldOutput = std::size_t(4) << 20;
// Blocks in flight beyond one per worker.
constexpr std::size_t kSpareBlocks = 2;

std::uint32_t Rotate(std::uint32_t crc) {
    return (crc << 1) | (crc >> 31);
}

} // namespace

struct ParallelBzip2Decoder::Shared {
    platform::Mutex mutex;
    platform::ConditionVariable done;
};

struct ParallelBzip2Decoder::Segment {
    std::uint64_t start = 0; // stream bits [start, end): one block if the marks were real
    std::uint64_t end = 0;
    bool endsAtEnd = false;            // closed by an end mark
    std::vector<std::uint64_t> marks;  // the marks joined in it, first = start
    std::vector<unsigned char> stream; // the block as a stream of its own
    std::atomic<bool> cancelled{false};
    // Set by the worker under Shared::mutex.
    bool done = false;
    int result = BZ_OK;
    std::vector<char> output; // up to kHeldOutput
    std::uint64_t total = 0;
};

ParallelBzip2Decoder::ParallelBzip2Decoder(BlockDecodePool& pool)
    : pool_(pool), shared_(std::make_shared<Shared>()),
      maxInFlight_(pool.workers() + kSpareBlocks) {}

ParallelBzip2Decoder::~ParallelBzip2Decoder() {
    Reset();
}

void ParallelBzip2Decoder::Reset() {
    for (const auto& segment : queue_)
        segment->cancelled = true;
    queue_.clear();
    buffer_.clear();
    buffer_.shrink_to_fit();
    bufferBase_ = 0;
    level_ = 0;
    firstMarkSeen_ = false;
    openStart_ = 0;
    openMarks_.clear();
    scanFrom_ = 0;
    endMark_.reset();
    combinedCrc_ = 0;
    endByte_ = 0;
    result_ = BZ_OK;
    stopped_ = false;
}

std::uint64_t ParallelBzip2Decoder::MaxSegmentBits() const {
    // No block of this level compresses to more, even with the longest codes the format allows.
    return (std::uint64_t(level_) * 250000 + 65536) * 8;
}

std::uint32_t ParallelBzip2Decoder::CrcAfter(std::uint64_t mark) const {
    return static_cast<std::uint32_t>(ReadBits(buffer_.data(), mark + 48 - bufferBase_ * 8, 32));
}

std::size_t ParallelBzip2Decoder::Feed(const char* data, std::size_t size,
                                       const BlockOutput& output) {
    std::size_t taken = 0;
    while (taken < size && result_ == BZ_OK && !stopped_) {
        const std::size_t piece = std::min(size - taken, kSlice);
        const std::uint64_t before = bufferBase_ + buffer_.size();
        buffer_.insert(buffer_.end(), data + taken, data + taken + piece);
        Advance(output);
        if (result_ == BZ_STREAM_END)
            return taken + static_cast<std::size_t>(endByte_ - before);
        taken += piece;
    }
    return taken;
}

bool ParallelBzip2Decoder::ReadHeader() {
    if (level_ == 0) {
        static const char kHeader[] = "BZh";
        for (std::size_t i = 0; i < std::min<std::size_t>(3, buffer_.size()); ++i)
            if (buffer_[i] != static_cast<unsigned char>(kHeader[i])) {
                result_ = BZ_DATA_ERROR_MAGIC;
                return false;
            }
        if (buffer_.size() < 4)
            return false;
        if (buffer_[3] < '1' || buffer_[3] > '9') {
            result_ = BZ_DATA_ERROR_MAGIC;
            return false;
        }
        level_ = buffer_[3] - '0';
    }
    if (!firstMarkSeen_) {
        if (buffer_.size() < 4 + 7)
            return false;
        const auto kind = MarkAt(buffer_.data(), buffer_.size(), 32);
        if (!kind) {
            result_ = BZ_DATA_ERROR;
            return false;
        }
        firstMarkSeen_ = true;
        openStart_ = 32;
        scanFrom_ = 33;
        if (*kind == BlockMarkKind::End)
            endMark_ = 32;
        else
            openMarks_ = {32};
    }
    return true;
}

bool ParallelBzip2Decoder::ScanMarks(const BlockOutput& output) {
    while (!endMark_) {
        std::uint64_t resume = 0;
        const std::uint64_t base = bufferBase_ * 8;
        const auto mark = FindBlockMark(buffer_.data(), buffer_.size(), scanFrom_ - base, resume);
        scanFrom_ = resume + base;
        if (!mark)
            break;
        const std::uint64_t at = mark->bit + base;
        const bool end = mark->kind == BlockMarkKind::End;
        Close(at, end);
        if (end) {
            endMark_ = at;
        } else {
            openStart_ = at;
            openMarks_ = {at};
        }
        while (queue_.size() >= maxInFlight_)
            if (!SettleHead(output, true))
                break;
        if (result_ != BZ_OK || stopped_)
            return false;
    }
    if (!endMark_ && BufferEndBit() - openStart_ > MaxSegmentBits()) {
        result_ = BZ_DATA_ERROR; // no block is that long: not a stream any more
        return false;
    }
    return true;
}

void ParallelBzip2Decoder::Advance(const BlockOutput& output) {
    if (!ReadHeader())
        return;
    for (;;) {
        if (!ScanMarks(output))
            return;
        const bool endFound = endMark_.has_value();
        while (!queue_.empty() && SettleHead(output, false)) {
        }
        if (result_ != BZ_OK || stopped_)
            return;
        if (endFound && !endMark_)
            continue; // a false end mark: look on behind it
        if (!endMark_ || BufferEndBit() < *endMark_ + 80)
            return;
        Resolve(output);
        if (result_ != BZ_OK || stopped_ || endMark_)
            return;
        // The end mark was a pattern inside a block: look on behind it.
    }
}

void ParallelBzip2Decoder::Close(std::uint64_t end, bool endsAtEnd) {
    queue_.push_back(MakeSegment(openStart_, end, endsAtEnd, std::move(openMarks_)));
    openMarks_.clear();
}

std::shared_ptr<ParallelBzip2Decoder::Segment>
ParallelBzip2Decoder::MakeSegment(std::uint64_t start, std::uint64_t end, bool endsAtEnd,
                                  std::vector<std::uint64_t> marks) {
    auto segment = std::make_shared<Segment>();
    segment->start = start;
    segment->end = end;
    segment->endsAtEnd = endsAtEnd;
    segment->marks = std::move(marks);
    // A block is far longer than its mark and CRC; anything shorter cannot decode.
    if (end - start < 80) {
        segment->done = true;
        segment->result = BZ_DATA_ERROR;
        return segment;
    }
    const std::uint64_t base = bufferBase_ * 8;
    if (!spareStreams_.empty()) {
        segment->stream = std::move(spareStreams_.back());
        spareStreams_.pop_back();
    }
    OneBlockStreamInto(segment->stream, buffer_.data(), start - base, end - base, level_);
    if (!spareOutputs_.empty()) {
        segment->output = std::move(spareOutputs_.back());
        spareOutputs_.pop_back();
    } else {
        // A block rarely decodes to more than its level's size; growing by doubling would
        // allocate (and on some heaps map and unmap) several large blocks for each.
        segment->output.reserve(std::min(kHeldOutput, std::size_t(level_) * 100000 + 65536));
    }
    pool_.Submit([shared = shared_, segment] {
        // Untouched by the decoder's thread until `done` is set.
        std::vector<char> output = std::move(segment->output);
        output.clear();
        std::uint64_t total = 0;
        int result = BZ_OK;
        if (!segment->cancelled) {
            result = DecodeOneBlock(segment->stream, [&](const char* data, std::size_t size) {
                const std::size_t keep = std::min(size, kHeldOutput - output.size());
                output.insert(output.end(), data, data + keep);
                total += size;
                return !segment->cancelled.load(std::memory_order_relaxed);
            });
        }
        {
            std::lock_guard lock(shared->mutex);
            segment->result = result;
            segment->output = std::move(output);
            segment->total = total;
            segment->done = true;
        }
        shared->done.notify_all();
    });
    return segment;
}

bool ParallelBzip2Decoder::EmitSegment(const Segment& segment, const BlockOutput& output) {
    if (!segment.output.empty() && !output(segment.output.data(), segment.output.size()))
        return false;
    if (segment.total <= segment.output.size())
        return true;
    // The rest of a block that decodes to more than a worker holds.
    std::uint64_t skip = segment.output.size();
    bool refused = false;
    const int result = DecodeOneBlock(segment.stream, [&](const char* data, std::size_t size) {
        if (skip >= size) {
            skip -= size;
            return true;
        }
        const auto from = static_cast<std::size_t>(skip);
        skip = 0;
        refused = !output(data + from, size - from);
        return !refused;
    });
    return !refused && result == BZ_STREAM_END;
}

bool ParallelBzip2Decoder::SettleHead(const BlockOutput& output, bool wait) {
    const std::shared_ptr<Segment> head = queue_.front();
    {
        std::unique_lock lock(shared_->mutex);
        if (wait)
            shared_->done.wait(lock, [&] { return head->done; });
        else if (!head->done)
            return false;
    }
    if (head->result == BZ_STREAM_END) {
        if (!EmitSegment(*head, output)) {
            stopped_ = true;
            return false;
        }
        combinedCrc_ = Rotate(combinedCrc_) ^ CrcAfter(head->start);
        Recycle(*head);
        queue_.pop_front();
        Trim();
        return true;
    }
    if (head->endsAtEnd) {
        // A damaged last block before a real end: the end mark is followed by the combined CRC
        // of the blocks as their marks announced them.
        if (BufferEndBit() < *endMark_ + 80)
            return false;
        std::uint32_t announced = combinedCrc_;
        for (const std::uint64_t mark : head->marks)
            announced = Rotate(announced) ^ CrcAfter(mark);
        if (announced == CrcAfter(*endMark_)) {
            result_ = BZ_DATA_ERROR;
            return false;
        }
    }
    if (queue_.size() > 1) {
        // The mark after the failed block was false: join the two and decode again.
        const std::shared_ptr<Segment> next = queue_[1];
        next->cancelled = true;
        if (next->end - head->start > MaxSegmentBits()) {
            result_ = BZ_DATA_ERROR;
            return false;
        }
        std::vector<std::uint64_t> marks = head->marks;
        marks.insert(marks.end(), next->marks.begin(), next->marks.end());
        Recycle(*head);
        queue_.pop_front();
        queue_.pop_front();
        queue_.push_front(MakeSegment(head->start, next->end, next->endsAtEnd, std::move(marks)));
        return true;
    }
    // The failed block goes on in the bytes still to come.
    if (head->endsAtEnd) {
        scanFrom_ = *endMark_ + 1;
        endMark_.reset();
        openMarks_ = head->marks;
    } else {
        openMarks_.insert(openMarks_.begin(), head->marks.begin(), head->marks.end());
    }
    openStart_ = head->start;
    Recycle(*head);
    queue_.pop_front();
    return true;
}

void ParallelBzip2Decoder::Recycle(Segment& segment) {
    // Only blocks whose worker is done: a cancelled one may still be writing.
    if (spareStreams_.size() < maxInFlight_ && segment.stream.capacity() > 0)
        spareStreams_.push_back(std::move(segment.stream));
    if (spareOutputs_.size() < maxInFlight_ && segment.output.capacity() > 0)
        spareOutputs_.push_back(std::move(segment.output));
}

void ParallelBzip2Decoder::Resolve(const BlockOutput& output) {
    while (endMark_ && !queue_.empty())
        if (!SettleHead(output, true))
            return;
    if (!endMark_)
        return;
    if (CrcAfter(*endMark_) != combinedCrc_) {
        result_ = BZ_DATA_ERROR;
        return;
    }
    endByte_ = (*endMark_ + 80 + 7) / 8;
    result_ = BZ_STREAM_END;
}

void ParallelBzip2Decoder::Trim() {
    const std::uint64_t keep =
        queue_.empty() ? (endMark_ ? *endMark_ : openStart_) : queue_.front()->start;
    const std::size_t drop = static_cast<std::size_t>(keep / 8 - bufferBase_);
    if (drop < (std::size_t(1) << 20) || drop < buffer_.size() / 2)
        return;
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(drop));
    bufferBase_ += drop;
}

} // namespace update
