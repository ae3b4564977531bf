/*
 * Builds window regions from rectangles and picture alpha. AlphaSpans turns the matching pixels of
 * a picture into horizontal runs, and the builders combine those runs with control bounds or the
 * foreground's region. BuildWindowRegionPerPixel reaches the result of BuildWindowRegion one pixel
 * at a time.
 */
#include "shell/window/WindowRegion.h"

#include "platform/Png.h"

namespace shell {

namespace {

bool CutsTransparentPixels(const QImage& picture) {
    return !picture.isNull() && platform::HasPartialTransparency(picture);
}

// The pixels of `picture` placed at `origin` whose alpha is above `threshold` (or, without
// `above`, is not), as one region of row spans.
QRegion AlphaSpans(const QImage& picture, const QPoint& origin, int threshold, bool above) {
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    std::vector<QRect> spans;
    const int width = image.width(), height = image.height();
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        int x = 0;
        while (x < width) {
            // With threshold 0 and above false, a row of alphas 0, 0, 255, 0 gives two spans: x 0
            // with width 2, and x 3 with width 1.
            if ((qAlpha(row[x]) > threshold) != above) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < width && (qAlpha(row[x]) > threshold) == above)
                ++x;
            spans.emplace_back(origin.x() + start, origin.y() + y, x - start, 1);
        }
    }
    QRegion region;
    // setRects needs rectangles that do not overlap, sorted by top and then left; the scan order
    // provides that.
    region.setRects(spans.data(), static_cast<int>(spans.size()));
    return region;
}

QRegion TransparentPixels(const QImage& picture, const QPoint& origin) {
    return AlphaSpans(picture, origin, 0, false);
}

} // namespace

// Control order matters: adding a later control's bounds fills holes an earlier one cut beneath
// it. XOR toggles, so transparent pixels of a picture larger than its bounds can be added outside
// them.
QRegion BuildWindowRegion(const QRect& panel, const std::vector<RegionControl>& controls) {
    QRegion region(panel);
    for (const auto& control : controls) {
        region += control.bounds;
        // The spans are disjoint, so XORing their union equals XORing each pixel in turn.
        if (CutsTransparentPixels(control.picture))
            region ^= TransparentPixels(control.picture, control.bounds.topLeft());
    }
    return region;
}

QRegion BuildInputRegion(const QImage& picture, const QRegion& foreground) {
    return AlphaSpans(picture, QPoint(0, 0), 0, true) + foreground;
}

// Keeps pixels with alpha above kPanelAlpha, and fainter ones just where the foreground covers
// them. A foreground pixel over alpha 0 is left out.
QRegion BuildUncompositedShape(const QImage& picture, const QRegion& foreground) {
    const QRegion drawn = AlphaSpans(picture, QPoint(0, 0), 0, true);
    return AlphaSpans(picture, QPoint(0, 0), kPanelAlpha, true) + (foreground & drawn);
}

QRegion BuildWindowRegionPerPixel(const QRect& panel, const std::vector<RegionControl>& controls) {
    QRegion region(panel);
    for (const auto& control : controls) {
        region += control.bounds;
        if (!CutsTransparentPixels(control.picture))
            continue;
        const QImage image = control.picture.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) == 0)
                    region ^= QRect(control.bounds.left() + x, control.bounds.top() + y, 1, 1);
    }
    return region;
}

} // namespace shell
