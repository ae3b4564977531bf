#include "update/codec/ZstdPatch.h"

#include <zstd.h>

#include <algorithm>
#include <bit>
#include <functional>
#include <memory>

namespace update {

namespace {

struct FreeCompressor {
    void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct FreeDecompressor {
    void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

// The window must reach from the end of the target back to the start of the reference.
int WindowLogFor(std::uint64_t referenceAndTarget) {
    const int needed = std::bit_width(std::max<std::uint64_t>(referenceAndTarget, 1) - 1);
    const ZSTD_bounds bounds = ZSTD_cParam_getBounds(ZSTD_c_windowLog);
    return std::clamp(needed, bounds.lowerBound, bounds.upperBound);
}

// Beyond zstd's default window the long-distance matcher finds what the regular one misses.
constexpr int kLongMatchingFromLog = 27;

} // namespace

QByteArray MakeZstdPatch(QByteArrayView reference, QByteArrayView target, int level) {
    // zstd takes a reference that overlaps its input for input it has seen and drops it: a
    // list patched from itself may well share its bytes.
    QByteArray ownReference;
    if (!reference.isEmpty() && !target.isEmpty() &&
        std::less<>()(reference.data(), target.data() + target.size()) &&
        std::less<>()(target.data(), reference.data() + reference.size())) {
        ownReference = reference.toByteArray();
        reference = ownReference;
    }
    std::unique_ptr<ZSTD_CCtx, FreeCompressor> context(ZSTD_createCCtx());
    if (!context)
        return {};
    const int windowLog = WindowLogFor(std::uint64_t(reference.size()) + target.size());
    ZSTD_CCtx* c = context.get();
    if (ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level)) ||
        ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, windowLog)) ||
        ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_enableLongDistanceMatching,
                                            windowLog >= kLongMatchingFromLog)) ||
        ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1)) ||
        ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 1)) ||
        ZSTD_isError(ZSTD_CCtx_refPrefix(c, reference.data(), reference.size())))
        return {};
    QByteArray frame(static_cast<qsizetype>(ZSTD_compressBound(target.size())), Qt::Uninitialized);
    const std::size_t n =
        ZSTD_compress2(c, frame.data(), frame.size(), target.data(), target.size());
    if (ZSTD_isError(n))
        return {};
    frame.truncate(static_cast<qsizetype>(n));
    return frame;
}

std::optional<QByteArray> ApplyZstdPatch(QByteArrayView reference, QByteArrayView patch,
                                         std::int64_t limit) {
    const unsigned long long size = ZSTD_getFrameContentSize(patch.data(), patch.size());
    if (size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR ||
        size > static_cast<unsigned long long>(std::max<std::int64_t>(limit, 0)) ||
        ZSTD_findFrameCompressedSize(patch.data(), patch.size()) !=
            static_cast<std::size_t>(patch.size()))
        return std::nullopt;
    std::unique_ptr<ZSTD_DCtx, FreeDecompressor> context(ZSTD_createDCtx());
    if (!context)
        return std::nullopt;
    ZSTD_DCtx* d = context.get();
    // Decoded in one call into the target's own buffer, the window costs no memory of its own;
    // a frame that asks for more than reference and target together is no patch of them.
    const int windowLog = WindowLogFor(std::uint64_t(reference.size()) + size);
    if (ZSTD_isError(ZSTD_DCtx_setParameter(d, ZSTD_d_windowLogMax, windowLog)) ||
        ZSTD_isError(ZSTD_DCtx_refPrefix(d, reference.data(), reference.size())))
        return std::nullopt;
    QByteArray target(static_cast<qsizetype>(size), Qt::Uninitialized);
    const std::size_t n =
        ZSTD_decompressDCtx(d, target.data(), target.size(), patch.data(), patch.size());
    if (ZSTD_isError(n) || n != size)
        return std::nullopt;
    return target;
}

} // namespace update
