/*
 * Turns a vertical strip of animation frames into separate images and back. The first frame is
 * stored whole and each later one as the XOR of its colours with the frame before, so frames can
 * only be rebuilt in order from the top.
 */
#include "skin/AnimationStrip.h"

#include "platform/ImageOps.h"

#include <cassert>

namespace skin {

std::vector<QImage> DecodeStrip(const QImage& strip, int w, int h, int frames) {
    assert(strip.width() == w && static_cast<qint64>(strip.height()) == qint64(h) * frames);
    const QImage source = strip.convertToFormat(strip.hasAlphaChannel() ? QImage::Format_ARGB32
                                                                        : QImage::Format_RGB32);
    std::vector<QImage> result;
    result.reserve(static_cast<std::size_t>(frames));
    result.push_back(platform::ResizeKeepTopLeft(source, w, h));
    for (int i = 1; i < frames; ++i) {
        // Frame i is its predecessor with the band starting at row h * i XORed in: a stored 0x03
        // turns 0x10 into 0x13.
        QImage frame = result.back().copy();
        platform::XorColourBytes(frame, source, h * i);
        result.push_back(std::move(frame));
    }
    return result;
}

QImage EncodeStrip(const std::vector<QImage>& frames) {
    if (frames.empty())
        return {};
    const int w = frames.front().width();
    const int h = frames.front().height();
    const bool alpha = frames.front().hasAlphaChannel();
    const auto format = alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    QImage strip(w, h * static_cast<int>(frames.size()), format);
    QImage previous;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // Frames are brought to the first one's pixel format; they must also share its size, since
        // w and h bound the rows read below.
        const QImage frame = frames[i].convertToFormat(format);
        for (int y = 0; y < h; ++y) {
            auto* out = reinterpret_cast<QRgb*>(strip.scanLine(h * static_cast<int>(i) + y));
            const auto* cur = reinterpret_cast<const QRgb*>(frame.constScanLine(y));
            if (i == 0) {
                // The first frame keeps its alpha; the differences after it carry none.
                std::copy_n(cur, w, out);
                continue;
            }
            const auto* prev = reinterpret_cast<const QRgb*>(previous.constScanLine(y));
            // Unchanged pixels become all zero, alpha included, which compresses best.
            for (int x = 0; x < w; ++x)
                out[x] = (cur[x] ^ prev[x]) & 0x00FFFFFFu;
        }
        previous = frame;
    }
    return strip;
}

} // namespace skin
