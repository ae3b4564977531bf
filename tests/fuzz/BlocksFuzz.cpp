// Feeds arbitrary bytes, as a bzip2 stream, to the block-parallel decoder and to libbz2 alone:
// both must agree on whether the stream is whole, and on every byte when it is.
#include "update/codec/ParallelBzip2Decoder.h"

#include <bzlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

struct Outcome {
    int result = BZ_OK;
    std::string output;
    std::size_t consumed = 0;
};

Outcome Sequential(const std::uint8_t* data, std::size_t size) {
    Outcome o;
    bz_stream strm{};
    if (BZ2_bzDecompressInit(&strm, 0, 0) != BZ_OK)
        __builtin_trap();
    strm.next_in = reinterpret_cast<char*>(const_cast<std::uint8_t*>(data));
    strm.avail_in = static_cast<unsigned>(size);
    std::vector<char> buffer(65536);
    for (;;) {
        strm.next_out = buffer.data();
        strm.avail_out = static_cast<unsigned>(buffer.size());
        o.result = BZ2_bzDecompress(&strm);
        o.output.append(buffer.data(), buffer.size() - strm.avail_out);
        if (o.result != BZ_OK || (strm.avail_in == 0 && strm.avail_out > 0))
            break;
    }
    o.consumed = size - strm.avail_in;
    BZ2_bzDecompressEnd(&strm);
    return o;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    // The first byte picks the chunk size the bytes arrive in.
    const std::size_t chunk = std::size_t(1) << (data[0] % 17);
    ++data;
    --size;
    const Outcome expected = Sequential(data, size);

    static update::BlockDecodePool pool(3);
    update::ParallelBzip2Decoder decoder(pool);
    Outcome got;
    const auto output = [&](const char* bytes, std::size_t n) {
        got.output.append(bytes, n);
        return true;
    };
    for (std::size_t at = 0; at < size && decoder.bzResult() == BZ_OK; at += chunk)
        got.consumed += decoder.Feed(reinterpret_cast<const char*>(data) + at,
                                     std::min(chunk, size - at), output);
    got.result = decoder.bzResult();

    if ((expected.result == BZ_STREAM_END) != (got.result == BZ_STREAM_END))
        __builtin_trap();
    if (expected.result == BZ_STREAM_END &&
        (got.output != expected.output || got.consumed != expected.consumed))
        __builtin_trap();
    // Output before a failure is whole blocks the sequential decoder gave too.
    if (expected.output.compare(0, got.output.size(), got.output) != 0)
        __builtin_trap();
    if ((expected.result == BZ_DATA_ERROR_MAGIC) != (got.result == BZ_DATA_ERROR_MAGIC))
        __builtin_trap();
    return 0;
}
