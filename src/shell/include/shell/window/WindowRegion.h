#pragma once

#include <QImage>
#include <QRect>
#include <QRegion>

#include <vector>

namespace shell {

// One visible control as the region sees it: its bounds and, for a button, its current
// picture (whose fully transparent pixels are cut out when it is partly transparent).
struct RegionControl {
    QRect bounds;
    QImage picture;
};

// The foreground window's region: the news panel's rectangle, then each control in order,
// adding its bounds and XORing out the fully transparent pixels of a partly transparent
// button picture. Built from row spans.
QRegion BuildWindowRegion(const QRect& panel, const std::vector<RegionControl>& controls);

// Where the window takes the pointer while a compositor shows its alpha: every pixel of the
// skin picture that is not fully transparent, plus the foreground region. Elsewhere clicks
// reach the window behind.
QRegion BuildInputRegion(const QImage& picture, const QRegion& foreground);

// Alpha above which a pixel of the skin picture belongs to the panel (frame, title,
// background) rather than to its soft shadow.
constexpr int kPanelAlpha = 160;

// The window's shape while nothing composites its alpha: the panel (the picture's pixels whose
// alpha is above kPanelAlpha) and the foreground region where the picture draws anything, so
// the frame and background stay on screen and take the pointer; only the shadow goes.
QRegion BuildUncompositedShape(const QImage& picture, const QRegion& foreground);

// The same region built pixel by pixel, as a reference for tests.
QRegion BuildWindowRegionPerPixel(const QRect& panel, const std::vector<RegionControl>& controls);

} // namespace shell
