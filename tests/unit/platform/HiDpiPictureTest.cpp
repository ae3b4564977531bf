/*
 * Checks that a 2x picture is accepted only beside the 1x picture it was made from. DrawnFor
 * stores the digest of the 1x picture as text in the larger one, and IsHiDpiVersionOf is tried on
 * one good pair and on pairs spoiled in a single way. The digest is then tested by itself.
 */
#include "platform/HiDpiPicture.h"

#include <QPainter>

#include <gtest/gtest.h>

namespace {

QImage Picture(int w, int h, QColor colour) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.fillRect(1, 1, w - 2, h - 2, colour);
    return image;
}

// The digest comes from base, not from the red pixels drawn here. With scale 3, a 38 x 24 base
// gives 114 x 72 and still the right digest, so size is the only mismatch.
QImage DrawnFor(const QImage& base, int scale = 2) {
    QImage hiDpi = Picture(base.width() * scale, base.height() * scale, Qt::red);
    hiDpi.setText(platform::kHiDpiSourceKey, platform::PictureDigest(base));
    return hiDpi;
}

TEST(HiDpiPicture, UsedOnlyForThePictureItWasDrawnFor) {
    const QImage base = Picture(38, 24, Qt::blue);
    // An operator who replaced the 1x picture and left the default 2x one.
    const QImage replaced = Picture(38, 24, Qt::green);
    QImage unnamed = DrawnFor(base);
    unnamed.setText(platform::kHiDpiSourceKey, QString());
    struct Case {
        const char* name;
        QImage hiDpi, base;
        bool used;
    };
    const Case cases[] = {
        {"drawn for it", DrawnFor(base), base, true},
        {"its 1x picture was replaced", DrawnFor(base), replaced, false},
        {"not twice the size", DrawnFor(base, 3), base, false},
        {"names no picture", unnamed, base, false},
        {"no 2x picture", QImage(), base, false},
        {"no 1x picture", DrawnFor(base), QImage(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::IsHiDpiVersionOf(c.hiDpi, c.base), c.used) << c.name;
}

TEST(HiDpiPicture, DigestFollowsPixelsAndSizeNotStorage) {
    const QImage base = Picture(10, 6, QColor(10, 20, 30, 200));
    // Both formats hold straight alpha, so converting reorders bytes without changing a colour.
    EXPECT_EQ(platform::PictureDigest(base),
              platform::PictureDigest(base.convertToFormat(QImage::Format_RGBA8888)));
    QImage changed = base;
    // The last pixel of the last row, so a digest that stops early would miss it; base keeps its
    // own pixels because setPixel detaches the copy.
    changed.setPixel(9, 5, qRgba(1, 2, 3, 4));
    EXPECT_NE(platform::PictureDigest(base), platform::PictureDigest(changed));
    // The same pixel bytes in another shape are another picture.
    QImage tall(6, 10, QImage::Format_ARGB32);
    // Both images are 60 clear pixels, 240 equal bytes without row padding, so only the dimensions
    // can tell them apart.
    tall.fill(Qt::transparent);
    QImage wide(10, 6, QImage::Format_ARGB32);
    wide.fill(Qt::transparent);
    EXPECT_NE(platform::PictureDigest(tall), platform::PictureDigest(wide));
}

} // namespace
