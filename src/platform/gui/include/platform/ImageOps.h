#pragma once

#include <QImage>

// Image operations the skin needs that Qt has no direct form for.
namespace platform {

// The picture drawn opaque: alpha dropped, colour values kept as stored (not composited).
QImage RemoveTransparency(const QImage& image);

// A w × h picture holding the top-left pixels of `image` with their alpha; where `image` is
// smaller, the rest is transparent black.
QImage ResizeKeepTopLeft(const QImage& image, int w, int h);

// XORs the colour bytes of every pixel of `frame` with those of `strip` at the same x and at
// y + bandTop; alpha stays as it is. `frame` must be 32-bit (ARGB32 or RGB32) and the band
// must lie inside `strip`.
void XorColourBytes(QImage& frame, const QImage& strip, int bandTop);

// Premultiplied copy of a straight-alpha picture with each colour byte c turned into
// c × a / 255 rounded to the nearest integer (halves away from zero), as MulDiv does.
QImage PremultiplyRounded(const QImage& image);

// Whether an image holds 8-bit truecolour pixels (with or without alpha), the only kind an
// animation strip can be.
bool IsTruecolour8(const QImage& image);

} // namespace platform
