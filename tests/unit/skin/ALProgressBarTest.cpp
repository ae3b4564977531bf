/*
 * Composes progress bars from one-colour pictures and reads the pixels back from the bar's buffer,
 * so a colour tells which layer ended on top. The fill length is first checked alone, as integer
 * arithmetic, and the pixel tests then rest on the same figures. They use bars that are never
 * shown; only the last test shows one and runs the event loop, to tell a scheduled paint from an
 * immediate one.
 */
#include "skin/ALProgressBar.h"
#include "TestFiles.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using skin::TALProgressBar;
using skin::TProgressDirection;
using testing_support::Solid;

namespace {

// The four colours are opaque and all different, so a pixel can match only one layer.
const QRgb kBackground = qRgb(200, 0, 0);
const QRgb kBar = qRgb(0, 0, 200);
const QRgb kPeak = qRgb(0, 200, 0);
const QRgb kDecoration = qRgb(250, 250, 0);

// A bar whose background and bar pictures cover w × h in two colours.
struct Bar {
    TALProgressBar bar;
    Bar(int w, int h, TProgressDirection direction) {
        // The background gives the control its size, so w and h become the extent the fill is
        // measured against.
        bar.SetBackground(Solid(w, h, kBackground));
        bar.SetBar(Solid(w, h, kBar));
        bar.SetProgressDirection(direction);
    }
    // Alpha is forced to 0xFF so that a comparison with the qRgb constants depends on the colour
    // alone, whatever the buffer holds in its alpha byte.
    QRgb at(int x, int y) const { return bar.buffer().pixel(x, y) | 0xFF000000u; }
    // The number of bar-coloured pixels along the middle row or column.
    int filled(bool horizontal) const {
        // Only the count is returned, not where the pixels lie, so a caller that cares about the
        // start edge has to check single pixels as well. A peak or decoration crossing the middle
        // line lowers the count.
        const QImage& b = bar.buffer();
        int n = 0;
        const int extent = horizontal ? b.width() : b.height();
        for (int i = 0; i < extent; ++i)
            n += (horizontal ? at(i, b.height() / 2) : at(b.width() / 2, i)) == kBar;
        return n;
    }
};

TEST(ALProgressBar, FilledLengthUsesExactIntegerArithmetic) {
    struct Case {
        std::int64_t position, min, max;
        int extent, expected;
    };
    // The result is (position - min) * extent / (max - min), rounded down: 2^39 of 2^40 at 495
    // pixels is 247.5, so 247. From INT64_MIN to INT64_MAX the range is 2^64 - 1, too large for a
    // signed 64-bit difference, and multiplying by the extent needs still more bits.
    const Case cases[] = {
        {1, 0, 3, 100, 33}, // truncates
        {2, 0, 3, 100, 66},
        {std::int64_t(1) << 39, 0, std::int64_t(1) << 40, 495, 247}, // no overflow
        {INT64_MAX - 1, INT64_MIN, INT64_MAX, 800, 799},             // the widest range
        {INT64_MAX - 1, 0, INT64_MAX, 1000, 999},
        {500, 0, 100, 100, 100}, // clamped to the extent
        {1, 0, 1'000'000, 100, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TALProgressBar::FilledLength(c.position, c.min, c.max, c.extent), c.expected)
            << c.position << " of " << c.min << ".." << c.max;
}

TEST(ALProgressBar, SettingTheBackgroundSizesTheControl) {
    TALProgressBar bar;
    EXPECT_EQ(bar.size(), QSize(200, 20));
    EXPECT_EQ(bar.Max(), 100);
    // Alpha 0 would leave no trace if it were blended; the pixel read back below must be the full
    // colour with alpha 255.
    bar.SetBackground(Solid(495, 12, qRgba(1, 2, 3, 0))); // drawn opaque
    EXPECT_EQ(bar.size(), QSize(495, 12));
    EXPECT_EQ(bar.buffer().size(), QSize(495, 12));
    EXPECT_EQ(bar.buffer().pixel(0, 0), qRgb(1, 2, 3));
}

TEST(ALProgressBar, FourDirectionsFillFromTheirStartEdge) {
    struct Case {
        TProgressDirection direction;
        int w, h;
        QPoint filledPixel, emptyPixel;
    };
    // One third of 100 is 33 pixels. From the left or top they are 0 to 32, from the right or
    // bottom 67 to 99, so each pair of points straddles the moving edge.
    const Case cases[] = {
        {TProgressDirection::pdLeftToRight, 100, 10, {32, 5}, {33, 5}},
        {TProgressDirection::pdRightToLeft, 100, 10, {67, 5}, {66, 5}},
        {TProgressDirection::pdTopToBottom, 10, 100, {5, 32}, {5, 33}},
        {TProgressDirection::pdBottomToTop, 10, 100, {5, 67}, {5, 66}},
    };
    for (const auto& c : cases) {
        Bar b(c.w, c.h, c.direction);
        // The minimum is not set, so these figures also need its default to be 0.
        b.bar.SetMax(3);
        b.bar.SetPosition(1);
        const bool horizontal = c.w > c.h;
        EXPECT_EQ(b.filled(horizontal), 33) << int(c.direction);
        EXPECT_EQ(b.at(c.filledPixel.x(), c.filledPixel.y()), kBar) << int(c.direction);
        EXPECT_EQ(b.at(c.emptyPixel.x(), c.emptyPixel.y()), kBackground) << int(c.direction);
    }
}

TEST(ALProgressBar, OnlyBackgroundAndDecorationOutsideTheRange) {
    struct Case {
        std::int64_t min, max, position;
        int filled;
    };
    const Case cases[] = {
        {0, 100, 0, 0},      // position = min
        {0, 100, -5, 0},     // below min
        {10, 10, 50, 0},     // max = min: no division
        {10, 5, 50, 0},      // max < min
        {0, 100, 100, 100},  // full, no peak
        {0, 100, 1000, 100}, // beyond max
    };
    for (const auto& c : cases) {
        Bar b(100, 10, TProgressDirection::pdLeftToRight);
        b.bar.SetPeak(Solid(4, 4, kPeak));
        b.bar.SetDecoration(Solid(2, 2, kDecoration));
        // The decoration covers x 50 to 51 and y 0 to 1, clear of row 5, where the fill and the
        // peak are counted. It must be there in every case, even with an empty range.
        b.bar.SetDecorX(50);
        b.bar.SetDecorY(0);
        b.bar.SetMin(c.min);
        b.bar.SetMax(c.max);
        b.bar.SetPosition(c.position);
        EXPECT_EQ(b.filled(true), c.filled) << c.position;
        int peakPixels = 0;
        for (int x = 0; x < 100; ++x)
            peakPixels += b.at(x, 5) == kPeak;
        EXPECT_EQ(peakPixels, 0) << c.position;
        EXPECT_EQ(b.at(50, 0), kDecoration);
        EXPECT_EQ(b.at(51, 1), kDecoration);
        EXPECT_NE(b.at(52, 0), kDecoration);
    }
}

TEST(ALProgressBar, PeakSitsOnTheMovingEdgeWithItsOffsets) {
    struct Case {
        TProgressDirection direction;
        int w, h;
        std::int64_t position; // of 1000
        int peakX, peakY;      // offsets
        QRect expected;        // the peak's pixels
    };
    // The peak starts at edge - 2 + offset along the bar and (10 - 4) / 2 + offset across it. In
    // the last case 500 of 1000 puts the edge at 50, giving x = 50 - 2 + 3 = 51 and y = 3 - 1 = 2.
    const Case cases[] = {
        // Just above the minimum: an empty bar, the peak centred on the start edge.
        {TProgressDirection::pdLeftToRight, 100, 10, 1, 0, 0, QRect(-2, 3, 4, 4)},
        {TProgressDirection::pdRightToLeft, 100, 10, 1, 0, 0, QRect(98, 3, 4, 4)},
        {TProgressDirection::pdTopToBottom, 10, 100, 1, 0, 0, QRect(3, -2, 4, 4)},
        {TProgressDirection::pdBottomToTop, 10, 100, 1, 0, 0, QRect(3, 98, 4, 4)},
        {TProgressDirection::pdLeftToRight, 100, 10, 500, 3, -1, QRect(51, 2, 4, 4)},
    };
    for (const auto& c : cases) {
        Bar b(c.w, c.h, c.direction);
        b.bar.SetPeak(Solid(4, 4, kPeak));
        b.bar.SetPeakX(c.peakX);
        b.bar.SetPeakY(c.peakY);
        b.bar.SetMax(1000);
        b.bar.SetPosition(c.position);
        // Every pixel is compared, so a peak pixel outside the rectangle fails too. Parts of the
        // rectangle beyond the control, such as x = -2 and -1, are not visited.
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                ASSERT_EQ(b.at(x, y) == kPeak, c.expected.contains(x, y))
                    << int(c.direction) << " at " << x << "," << y;
    }
}

TEST(ALProgressBar, PeakWithAlphaBlendsAndOddSizesAreScaledToFit) {
    Bar b(100, 11, TProgressDirection::pdLeftToRight);
    b.bar.SetPeak(Solid(5, 5, qRgba(0, 255, 0, 0))); // fully transparent
    b.bar.SetPosition(50);
    // The edge lies between x = 49 and 50, both under the peak, so a transparent peak must leave
    // the two layers visible there.
    EXPECT_EQ(b.at(50, 5), kBackground);
    EXPECT_EQ(b.at(49, 5), kBar);

    b.bar.SetPeak(Solid(5, 5, kPeak)); // odd: drawn into 4 × 4 from x = 48
    int peakPixels = 0;
    for (int x = 0; x < 100; ++x)
        peakPixels += b.at(x, 5) == kPeak;
    EXPECT_EQ(peakPixels, 4);
    EXPECT_EQ(b.at(48, 5), kPeak);
    EXPECT_EQ(b.at(51, 5), kPeak);
}

// A shown bar that counts how often it is painted.
class CountingBar : public TALProgressBar {
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent* event) override {
        ++paints;
        // The base class still has to paint, or the shown bar would stay blank.
        TALProgressBar::paintEvent(event);
    }
};

TEST(ALProgressBar, SettersScheduleOnePaintInsteadOfPaintingAtOnce) {
    CountingBar bar;
    bar.SetBackground(Solid(100, 10, kBackground));
    bar.SetBar(Solid(100, 10, kBar));
    bar.show();
    QCoreApplication::processEvents();
    // The paints caused by showing the window are flushed first and must not count.
    bar.paints = 0;
    // A burst of updates, as a download publishes them, paints nothing while it runs...
    for (int i = 1; i <= 100; ++i)
        bar.SetPosition(i);
    bar.SetMax(200);
    EXPECT_EQ(bar.paints, 0);
    // ...and the picture it then shows has the last values.
    QCoreApplication::processEvents();
    // 101 setter calls end in one or two paints. The last values are 100 of 200, hence 50 of 100
    // pixels below.
    EXPECT_GE(bar.paints, 1);
    EXPECT_LE(bar.paints, 2);
    int filled = 0;
    for (int x = 0; x < 100; ++x)
        filled += (bar.buffer().pixel(x, 5) | 0xFF000000u) == kBar;
    EXPECT_EQ(filled, 50);

    // A resize composes again at the new size.
    bar.resize(40, 10);
    EXPECT_EQ(bar.buffer().size(), QSize(40, 10));
}

} // namespace
