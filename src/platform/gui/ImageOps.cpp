/*
 * Works on 32-bit pixels row by row through QRgb pointers, so each function first converts its
 * input or asserts its depth. Straight32 gives the transparency and resizing functions
 * unpremultiplied colours, and leaves opaque pictures in RGB32 so that the format itself tells
 * whether alpha matters.
 */
#include "platform/ImageOps.h"

#include <cassert>
#include <cstdint>

namespace platform {

namespace {
// 32-bit pixels with straight (not premultiplied) colour values.
QImage Straight32(const QImage& image) {
    if (image.format() == QImage::Format_ARGB32 || image.format() == QImage::Format_RGB32)
        return image;
    return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32
                                                         : QImage::Format_RGB32);
}
} // namespace

QImage RemoveTransparency(const QImage& image) {
    if (image.isNull())
        return image;
    QImage result = Straight32(image);
    if (result.format() == QImage::Format_RGB32)
        return result;
    // Straight32 may have returned the caller's own picture, whose pixels are still shared;
    // writing needs a separate copy.
    result.detach();
    const int width = result.width(), height = result.height();
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] |= 0xFF000000u;
    }
    // Only the format label changes: every alpha byte is already 0xFF, as RGB32 expects, and the
    // colours stay untouched.
    result.reinterpretAsFormat(QImage::Format_RGB32);
    return result;
}

QImage ResizeKeepTopLeft(const QImage& image, int w, int h) {
    QImage source = Straight32(image);
    // An opaque picture that does not grow in either direction needs no transparent filling, so it
    // stays RGB32.
    if (source.format() == QImage::Format_RGB32 && w <= source.width() && h <= source.height())
        return source.copy(0, 0, w, h);
    source = source.convertToFormat(QImage::Format_ARGB32);
    QImage result(w, h, QImage::Format_ARGB32);
    // A new QImage holds uninitialised memory, and the rows and columns beyond the source are not
    // written below.
    result.fill(0);
    const int cw = std::min(w, source.width());
    for (int y = 0; y < std::min(h, source.height()); ++y)
        std::copy_n(reinterpret_cast<const QRgb*>(source.constScanLine(y)), cw,
                    reinterpret_cast<QRgb*>(result.scanLine(y)));
    return result;
}

void XorColourBytes(QImage& frame, const QImage& strip, int bandTop) {
    // These checks vanish when NDEBUG is defined, so callers must keep the ranges themselves. A
    // frame 20 rows high with bandTop 40 reads strip rows 40 to 59.
    assert(frame.depth() == 32 && strip.depth() == 32);
    assert(bandTop >= 0 && bandTop + frame.height() <= strip.height());
    assert(frame.width() <= strip.width());
    // Sizes read once: QImage's accessors are calls into Qt, not inlined.
    const int width = frame.width(), height = frame.height();
    for (int y = 0; y < height; ++y) {
        auto* out = reinterpret_cast<QRgb*>(frame.scanLine(y));
        const auto* band = reinterpret_cast<const QRgb*>(strip.constScanLine(bandTop + y));
        // The mask clears the strip's alpha, so the frame's own survives. XORing the same band a
        // second time restores the frame.
        for (int x = 0; x < width; ++x)
            out[x] ^= band[x] & 0x00FFFFFFu;
    }
}

namespace {

// c × a / 255 rounded to the nearest, for red and blue at once and then green: with
// t = c × a + 128, (t + (t >> 8)) >> 8 is exact for every pair of bytes, and needs no division.
QRgb PremultiplyPixel(QRgb pixel) {
    const std::uint32_t a = pixel >> 24;
    // Red and blue each get a 16-bit lane. The largest value, 255 × 255 + 128 = 65153, still fits
    // after its high byte is added, so blue never carries into red.
    std::uint32_t rb = (pixel & 0xff00ffu) * a + 0x800080u;
    rb = ((rb + ((rb >> 8) & 0xff00ffu)) >> 8) & 0xff00ffu;
    std::uint32_t g = ((pixel >> 8) & 0xffu) * a + 0x80u;
    // With c = 3 and a = 128, t is 384 + 128 = 512, and (512 + 2) >> 8 gives 2, the rounding of
    // 1.506.
    g = ((g + (g >> 8)) >> 8) & 0xffu;
    return (a << 24) | rb | (g << 8);
}

} // namespace

QImage PremultiplyRounded(const QImage& image) {
    const QImage source = image.convertToFormat(QImage::Format_ARGB32);
    QImage result(source.size(), QImage::Format_ARGB32_Premultiplied);
    const int width = source.width(), height = source.height();
    for (int y = 0; y < height; ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        auto* out = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < width; ++x)
            out[x] = PremultiplyPixel(in[x]);
    }
    return result;
}

bool IsTruecolour8(const QImage& image) {
    switch (image.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGB888:
    case QImage::Format_RGBA8888:
    case QImage::Format_RGBX8888:
        return true;
    // Palette, grey and 16-bit-per-channel formats, among others, end here.
    default:
        return false;
    }
}

} // namespace platform
