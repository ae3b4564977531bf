#pragma once

#include <QImage>

#include <vector>

// Animation strips: N frames of W × H stacked vertically, band 0 the first frame as shown
// (its alpha serves every frame), band i the colour bytes of frame i XOR frame i − 1.
namespace skin {

// The frames of a W × (N·H) strip. The strip must be 8-bit truecolour and exactly that size.
std::vector<QImage> DecodeStrip(const QImage& strip, int w, int h, int frames);

// The strip for `frames` (all of one size; the first one's alpha is kept for all).
QImage EncodeStrip(const std::vector<QImage>& frames);

} // namespace skin
