#pragma once

#include "update/codec/Bzip2Decoder.h"
#include "update/codec/BzipMemory.h"

#include <bzlib.h>

#include <memory>

namespace update {

// libbz2's own decoder on the caller's thread, through a fixed output buffer; its memory is
// recycled from one stream to the next.
class SequentialBzip2Decoder final : public Bzip2Decoder {
public:
    SequentialBzip2Decoder();
    ~SequentialBzip2Decoder() override;
    SequentialBzip2Decoder(const SequentialBzip2Decoder&) = delete;
    SequentialBzip2Decoder& operator=(const SequentialBzip2Decoder&) = delete;

    void Start() override;
    std::size_t Feed(const char* data, std::size_t size, const BlockOutput& output) override;
    int bzResult() const override { return result_; }
    void End() override;
    void ReleaseSpare() override { memory_.ReleaseSpare(); }

private:
    BzipMemory memory_;
    bz_stream strm_{};
    bool live_ = false;
    int result_ = BZ_OK;
    std::unique_ptr<char[]> buffer_;
};

} // namespace update
