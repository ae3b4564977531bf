#pragma once

#include <cstddef>
#include <functional>

namespace update {

// Takes each piece of decoded output; false stops decoding.
using BlockOutput = std::function<bool(const char* data, std::size_t size)>;

// One bzip2 stream at a time, fed as its bytes arrive, its output handed on in order. The sink
// sees only this: whether a stream is decoded on one thread or block by block on every core
// is the decoder's business.
class Bzip2Decoder {
public:
    virtual ~Bzip2Decoder() = default;

    // Makes ready for a new stream, dropping whatever the last one left.
    virtual void Start() = 0;
    // Takes the next bytes of the stream and gives decoded output, in order, to `output`.
    // Returns how many bytes belong to the stream: all of them until its end, then up to its
    // last byte (the rest is the next stream's). Once `output` refuses a piece nothing more is
    // decoded, and the decoder may already have been ended by it.
    virtual std::size_t Feed(const char* data, std::size_t size, const BlockOutput& output) = 0;
    // As libbz2 says after the last Feed: BZ_OK (more bytes expected), BZ_STREAM_END,
    // BZ_DATA_ERROR_MAGIC (no bzip2 header) or another error.
    virtual int bzResult() const = 0;
    // Frees the stream's state.
    virtual void End() = 0;
    // Gives back memory kept for a next stream.
    virtual void ReleaseSpare() {}
};

} // namespace update
