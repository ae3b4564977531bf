#pragma once

#include <QImage>
#include <QString>

// Pictures drawn at twice the size of a skin's pictures, for screens with a device pixel ratio
// above 1. Each names the picture it was drawn for by a digest of that picture's pixels, so a
// skin whose pictures were replaced (and whose 2× pictures were not) falls back to upscaling.
namespace platform {

// The text key of a 2× PNG that holds the digest of its 1× picture.
inline const QString kHiDpiSourceKey = QStringLiteral("Source");

// A digest of a picture's size and straight-alpha pixels (hex SHA-256): the same for any PNG
// encoding of the same pixels.
QString PictureDigest(const QImage& picture);

// Whether `hiDpi` is `base` drawn at twice its size: exactly 2× as wide and high, and naming
// `base`'s digest.
bool IsHiDpiVersionOf(const QImage& hiDpi, const QImage& base);

// The picture resource `name` + "@2x" when it is the 2× version of `base`; null otherwise.
QImage LoadHiDpiPicture(const QString& name, const QImage& base);

} // namespace platform
