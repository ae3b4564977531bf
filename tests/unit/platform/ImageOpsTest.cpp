#include "platform/ImageOps.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Every colour byte against every alpha: c × a / 255 to the nearest integer, as the layered
// window's reference expects, with no pixel off by one (Qt's own conversion is, in a few).
TEST(PremultiplyRounded, EveryByteAndAlphaRoundsToTheNearest) {
    QImage straight(256, 256, QImage::Format_ARGB32);
    for (int a = 0; a < 256; ++a)
        for (int c = 0; c < 256; ++c)
            straight.setPixel(c, a, qRgba(c, 255 - c, (c * 97) & 255, a));
    const QImage premultiplied = platform::PremultiplyRounded(straight);
    ASSERT_EQ(premultiplied.format(), QImage::Format_ARGB32_Premultiplied);
    const auto rounded = [](int c, int a) { return static_cast<int>(std::lround(c * a / 255.0)); };
    int wrong = 0;
    for (int a = 0; a < 256; ++a)
        for (int c = 0; c < 256; ++c) {
            const QRgb in = straight.pixel(c, a);
            const QRgb out = reinterpret_cast<const QRgb*>(premultiplied.constScanLine(a))[c];
            const QRgb want =
                qRgba(rounded(qRed(in), a), rounded(qGreen(in), a), rounded(qBlue(in), a), a);
            if (out != want && ++wrong <= 5)
                ADD_FAILURE() << "alpha " << a << " colour " << c << ": " << std::hex << out
                              << " instead of " << want;
        }
    EXPECT_EQ(wrong, 0);
}

// A picture in another format (here 8-bit indexed, as a PNG may decode) is read as straight
// alpha first.
TEST(PremultiplyRounded, OtherFormatsAreConvertedFirst) {
    QImage indexed(2, 1, QImage::Format_Indexed8);
    indexed.setColorTable({qRgba(200, 100, 50, 128), qRgba(9, 9, 9, 0)});
    indexed.setPixel(0, 0, 0);
    indexed.setPixel(1, 0, 1);
    const QImage premultiplied = platform::PremultiplyRounded(indexed);
    EXPECT_EQ(reinterpret_cast<const QRgb*>(premultiplied.constScanLine(0))[0],
              qRgba(100, 50, 25, 128));
    EXPECT_EQ(reinterpret_cast<const QRgb*>(premultiplied.constScanLine(0))[1], qRgba(0, 0, 0, 0));
}

} // namespace
