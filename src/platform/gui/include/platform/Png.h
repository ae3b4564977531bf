#pragma once

#include <QByteArrayView>
#include <QImage>
#include <QString>

namespace platform {

// Decodes PNG data (trailing bytes after the image are ignored). A picture whose PNG has an
// alpha channel is marked as partly transparent (see HasPartialTransparency); nothing is
// returned on a decoder error, which `error` then holds.
QImage DecodePng(QByteArrayView data, QString* error = nullptr);

// Whether the picture came from a PNG with an alpha channel (RGBA or grey with alpha), as
// opposed to an opaque one or one with a single transparent colour.
bool HasPartialTransparency(const QImage& image);

} // namespace platform
