#include "update/codec/SequentialBzip2Decoder.h"

#include "platform/Exception.h"

#include <algorithm>
#include <climits>

namespace update {

namespace {

constexpr std::size_t kBufferSize = 65536;

} // namespace

SequentialBzip2Decoder::SequentialBzip2Decoder() : buffer_(new char[kBufferSize]) {}

SequentialBzip2Decoder::~SequentialBzip2Decoder() {
    End();
}

void SequentialBzip2Decoder::Start() {
    End();
    strm_ = bz_stream{};
    memory_.Attach(strm_);
    if (BZ2_bzDecompressInit(&strm_, 0, 0) != BZ_OK)
        throw platform::Exception(QStringLiteral("BZ2_bzDecompressInit(&strm, 0, 0) == BZ_OK"));
    live_ = true;
    result_ = BZ_OK;
}

void SequentialBzip2Decoder::End() {
    if (live_) {
        BZ2_bzDecompressEnd(&strm_);
        live_ = false;
    }
}

std::size_t SequentialBzip2Decoder::Feed(const char* data, std::size_t size,
                                         const BlockOutput& output) {
    std::size_t consumed = 0;
    for (;;) {
        const std::size_t piece = std::min<std::size_t>(size - consumed, UINT_MAX);
        strm_.next_in = const_cast<char*>(data + consumed);
        strm_.avail_in = static_cast<unsigned>(piece);
        strm_.next_out = buffer_.get();
        strm_.avail_out = kBufferSize;
        result_ = BZ2_bzDecompress(&strm_);
        const std::size_t took = piece - strm_.avail_in;
        const std::size_t produced = kBufferSize - strm_.avail_out;
        consumed += took;
        const bool decoded = result_ == BZ_OK || result_ == BZ_STREAM_END;
        // `output` may end this decoder: nothing of it is touched after a refusal.
        if (decoded && produced > 0 && !output(buffer_.get(), produced))
            return consumed;
        if (result_ != BZ_OK)
            return consumed;
        // A full buffer may hold back more output even when all input is taken; a call that
        // neither takes nor gives anything would never end.
        if (produced < kBufferSize && (consumed == size || took == 0))
            return consumed;
    }
}

} // namespace update
