#include "update/codec/ZstdChunk.h"

#include "update/core/PerThread.h"

#include <zstd.h>

namespace update {

namespace {

// Chunks are small: a frame that asks for a window beyond 1 MiB is refused rather than given
// the memory.
constexpr int kWindowLogLimit = 20;

struct Compressor {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ~Compressor() { ZSTD_freeCCtx(context); }
};

struct Decompressor {
    ZSTD_DCtx* context = [] {
        ZSTD_DCtx* d = ZSTD_createDCtx();
        if (d)
            ZSTD_DCtx_setParameter(d, ZSTD_d_windowLogMax, kWindowLogLimit);
        return d;
    }();
    ~Decompressor() { ZSTD_freeDCtx(context); }
};

// One context per thread, kept: creating one per chunk would cost more than small chunks.
ZSTD_CCtx* ThreadCompressor() {
    static PerThread<Compressor> compressor;
    return compressor.Get().context;
}

ZSTD_DCtx* ThreadDecompressor() {
    static PerThread<Decompressor> decompressor;
    return decompressor.Get().context;
}

} // namespace

QByteArray CompressChunk(QByteArrayView raw, int level) {
    ZSTD_CCtx* context = ThreadCompressor();
    if (!context)
        return {};
    ZSTD_CCtx_reset(context, ZSTD_reset_session_and_parameters);
    if (ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, level)) ||
        ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 0)) ||
        ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 1)))
        return {};
    QByteArray frame(static_cast<qsizetype>(ZSTD_compressBound(raw.size())), Qt::Uninitialized);
    const std::size_t n =
        ZSTD_compress2(context, frame.data(), frame.size(), raw.data(), raw.size());
    if (ZSTD_isError(n))
        return {};
    frame.truncate(static_cast<qsizetype>(n));
    return frame;
}

std::size_t ChunkFrameLimit(std::size_t maximumChunk) {
    return ZSTD_compressBound(maximumChunk);
}

bool DecompressChunk(QByteArrayView frame, std::size_t expectedSize, QByteArray* raw) {
    // The frame must say its size and be the whole input: a second frame or trailing bytes
    // make another chunk than the one named.
    if (ZSTD_getFrameContentSize(frame.data(), frame.size()) != expectedSize ||
        ZSTD_findFrameCompressedSize(frame.data(), frame.size()) !=
            static_cast<std::size_t>(frame.size()))
        return false;
    ZSTD_DCtx* context = ThreadDecompressor();
    if (!context)
        return false;
    raw->resize(static_cast<qsizetype>(expectedSize));
    const std::size_t n =
        ZSTD_decompressDCtx(context, raw->data(), expectedSize, frame.data(), frame.size());
    return !ZSTD_isError(n) && n == expectedSize;
}

} // namespace update
