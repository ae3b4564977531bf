/*
 * Decodes a PNG and records in the image's text whether its header declares an alpha channel.
 */
#include "platform/Png.h"

#include <QBuffer>
#include <QImageReader>

namespace platform {

namespace {
const QString kTransparencyKey = QStringLiteral("transparency");

// The colour type byte of the IHDR chunk, which follows the 8-byte signature at once.
int ColourType(QByteArrayView data) {
    // Signature (8), chunk length (4), "IHDR" (4), width and height (8) and bit depth (1) put the
    // colour type at offset 25.
    if (data.size() < 26 || data.sliced(12, 4) != QByteArrayView("IHDR"))
        return -1;
    return static_cast<unsigned char>(data[25]);
}
} // namespace

QImage DecodePng(QByteArrayView data, QString* error) {
    QByteArray bytes = QByteArray::fromRawData(data.data(), data.size());
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    QImage image;
    if (!reader.read(&image)) {
        if (error)
            *error = reader.errorString();
        return {};
    }
    // Bit 4 is set for types 4 and 6 only, so a palette with transparency stays unmarked.
    if (ColourType(data) & 4)
        image.setText(kTransparencyKey, QStringLiteral("partial"));
    return image;
}

bool HasPartialTransparency(const QImage& image) {
    return image.text(kTransparencyKey) == QLatin1String("partial");
}

} // namespace platform
