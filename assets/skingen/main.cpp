// Draws the launcher's default skin into PNG files: the 800 × 600 window picture, the
// buttons in their states, the progress bars, the language flags and the Start animation
// frames, and the window picture and the still buttons again at twice the size (NAME@2x.png,
// naming the 1x picture's digest) for HiDPI screens. Usage: skingen FONT.otf OUTDIR.
// Deterministic: the same pictures at every build.
#include "platform/HiDpiPicture.h"

#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>
#include <cstdio>
#include <functional>

namespace {

// Both are set once in main before the first drawing: Font reads the family and Save the output
// directory.
QString gFamily;
QString gOut;
// 1, or 2 while drawing the HiDPI pictures: canvases have that device pixel ratio, so the
// drawing code keeps its coordinates.
int gScale = 1;

const QColor kGold(214, 172, 92);
const QColor kGoldLight(248, 222, 150);
const QColor kInk(24, 27, 36);
const QColor kPanel(34, 38, 52);

// Takes the size in drawing units and allocates w * gScale by h * gScale pixels. The device pixel
// ratio makes a painter scale by itself, but rect(), pixel() and setPixel() still count pixels, so
// code that uses those with unscaled sizes fits scale 1 only.
QImage Canvas(int w, int h) {
    QImage image(w * gScale, h * gScale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(gScale);
    // A new QImage has undefined pixels, and the drawings leave parts of the canvas untouched.
    image.fill(Qt::transparent);
    return image;
}

// The name has no extension but may hold a subdirectory, which must exist by then. A picture that
// can't be written ends the program with status 1, so a build doesn't go on with an incomplete
// skin.
void Save(const QImage& image, const QString& name) {
    const QString base = gOut + QLatin1Char('/') + name;
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    if (gScale != 1) {
        // The HiDPI picture names the 1x picture it belongs to (drawn before it).
        const QImage single(base + QStringLiteral(".png"));
        // Null when the 1x file is missing or unreadable, for instance if a picture is drawn at
        // scale 2 only.
        if (single.isNull()) {
            std::fprintf(stderr, "skingen: no 1x picture for %s\n", qPrintable(name));
            std::exit(1);
        }
        out.setDevicePixelRatio(1);
        // The digest comes from the 1x file as read back, not from the drawing in memory. Whoever
        // changes a 1x picture has to write its @2x picture again too, or the text names the
        // earlier one.
        out.setText(platform::kHiDpiSourceKey, platform::PictureDigest(single));
    }
    const QString path = base + (gScale != 1 ? QStringLiteral("@2x.png") : QStringLiteral(".png"));
    if (!out.save(path, "PNG")) {
        std::fprintf(stderr, "skingen: cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
}

QFont Font(int pixels, bool bold = true) {
    QFont font(gFamily);
    font.setPixelSize(pixels);
    font.setBold(bold);
    // The spacing grows with the type: 30 px gives 3.75 units between letters, 8 px gives 1. It
    // widens the text, so a longer caption needs more room than its glyphs alone.
    font.setLetterSpacing(QFont::AbsoluteSpacing, pixels / 8.0);
    return font;
}

// A blurred copy of an alpha shape (box blur, three passes: close to a Gaussian).
QImage Blur(const QImage& source, int radius) {
    // Averaging needs premultiplied colours, or the colour of fully transparent pixels would bleed
    // into the edge. pixel() and setPixel() pass this format's values through as stored.
    QImage image = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int w = image.width();
    const int h = image.height();
    for (int pass = 0; pass < 3; ++pass) {
        // The box is separable: the first turn blurs along the columns, the second along the rows
        // of that result.
        for (int horizontal = 0; horizontal < 2; ++horizontal) {
            QImage out(image.size(), image.format());
            // Without the ratio, the painter that Background opens on the result would take units
            // for pixels and, at 2x, fill only the top left quarter.
            out.setDevicePixelRatio(image.devicePixelRatio());
            const int outer = horizontal ? h : w;
            const int inner = horizontal ? w : h;
            for (int o = 0; o < outer; ++o) {
                int sum[4] = {0, 0, 0, 0};
                auto px = [&](int i) -> QRgb {
                    // Beyond the border the edge pixel is repeated, so the window has the same
                    // number of samples everywhere.
                    i = std::clamp(i, 0, inner - 1);
                    return horizontal ? image.pixel(i, o) : image.pixel(o, i);
                };
                // Fills the window centred on pixel 0; the loop below then only slides it.
                for (int i = -radius; i <= radius; ++i) {
                    const QRgb p = px(i);
                    sum[0] += qAlpha(p), sum[1] += qRed(p), sum[2] += qGreen(p), sum[3] += qBlue(p);
                }
                // Radius 9 averages 19 samples. The divisions round down, which keeps each colour
                // at or below its alpha, as premultiplied pixels require.
                const int n = 2 * radius + 1;
                for (int i = 0; i < inner; ++i) {
                    const QRgb v = qRgba(sum[1] / n, sum[2] / n, sum[3] / n, sum[0] / n);
                    horizontal ? out.setPixel(i, o, v) : out.setPixel(o, i, v);
                    // Moves the window one step, so the cost per pixel doesn't depend on the
                    // radius. With radius 9 at i = 20 it covers 11 to 29; pixel 30 enters and
                    // pixel 11 leaves.
                    const QRgb add = px(i + radius + 1);
                    const QRgb sub = px(i - radius);
                    sum[0] += qAlpha(add) - qAlpha(sub);
                    sum[1] += qRed(add) - qRed(sub);
                    sum[2] += qGreen(add) - qGreen(sub);
                    sum[3] += qBlue(add) - qBlue(sub);
                }
            }
            // The result replaces the source only when the whole direction is done, since px must
            // read pixels that this turn hasn't blurred yet.
            image = out;
        }
    }
    return image;
}

QPainterPath Rounded(const QRectF& r, qreal radius) {
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    return path;
}

// The window picture: a rounded panel with a soft shadow and a translucent frame edge.
QImage Background() {
    const QRectF panel(140, 70, 640, 400);
    QImage shadowShape = Canvas(800, 600);
    {
        // The inner scope ends this painter before Blur reads the picture.
        QPainter p(&shadowShape);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(Rounded(panel.translated(0, 8), 18), QColor(0, 0, 0, 200));
    }
    // Blur counts in pixels, so the radius follows the scale: 9 at 1x and 18 at 2x look equally
    // soft. Three passes spread the shadow by up to 27 units.
    QImage image = Blur(shadowShape, 9 * gScale);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    // Translucent outer frame, then the opaque body.
    p.fillPath(Rounded(panel, 18), QColor(120, 96, 54, 150));
    // The inset leaves a ring 5 units wide where the translucent frame shows over the shadow.
    const QRectF body = panel.adjusted(5, 5, -5, -5);
    QLinearGradient g(body.topLeft(), body.bottomLeft());
    g.setColorAt(0, QColor(46, 52, 70));
    g.setColorAt(0.45, kPanel);
    g.setColorAt(1, QColor(20, 22, 30));
    p.fillPath(Rounded(body, 14), g);

    // A faint diagonal pattern and a glow behind the title.
    p.save();
    // Keeps the lines and the glow inside the rounded corners; restore() below drops the clip
    // again.
    p.setClipPath(Rounded(body, 14));
    p.setPen(QPen(QColor(255, 255, 255, 9), 1));
    // Each line climbs from x at the bottom to x + 400 at the top, so it must start far to the
    // left to cover the upper left area. The one from x = -92 crosses the body's left edge about
    // 231 units above the bottom.
    for (int x = -400; x < 800; x += 14)
        p.drawLine(QPointF(x, body.bottom()), QPointF(x + 400, body.top()));
    QRadialGradient glow(QPointF(460, 150), 260);
    glow.setColorAt(0, QColor(214, 172, 92, 70));
    // The same gold with alpha 0, so the glow fades without changing hue. Past the radius the last
    // stop goes on, which leaves the rest of the body as it was.
    glow.setColorAt(1, QColor(214, 172, 92, 0));
    p.fillRect(body, glow);
    p.restore();

    // Gold rule lines and the title.
    p.setPen(QPen(kGold, 1.5));
    // drawPath would also fill with the current brush; none is set on this painter, so only the
    // outline appears.
    p.drawPath(Rounded(body.adjusted(4, 4, -4, -4), 11));
    p.setFont(Font(30));
    p.setPen(kGoldLight);
    p.drawText(QRectF(160, 100, 500, 40), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("MORAVEL GAMING"));
    p.setFont(Font(12, false));
    p.setPen(QColor(190, 190, 205));
    p.drawText(QRectF(163, 140, 500, 20), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Game launcher"));
    p.setPen(QPen(QColor(214, 172, 92, 120), 1));
    p.drawLine(QPointF(160, 296), QPointF(760, 296));

    // Recessed wells behind the bars and the buttons, so they sit in the frame.
    auto well = [&](const QRectF& r, qreal radius) {
        p.fillPath(Rounded(r, radius), QColor(10, 11, 16, 170));
        // With the half-unit inset, the 1-unit pen covers one whole pixel row at 1x instead of
        // smearing over two.
        p.setPen(QPen(QColor(255, 255, 255, 28), 1));
        p.drawPath(Rounded(r.adjusted(0.5, 0.5, -0.5, -0.5), radius));
    };
    // Each well is 10 units larger than what is drawn for it further down: 505 wide for the
    // 495-unit bars, 211 × 50 for the 201 × 40 Start face, 73 × 84 for the 63 × 74 check button.
    // Change these sizes together.
    well(QRectF(161, 316, 505, 84), 6);
    well(QRectF(335, 401, 211, 50), 8);
    well(QRectF(677, 318, 73, 84), 8);
    p.end();
    return image;
}

using Painter = std::function<void(QPainter&, const QRectF&, int state)>;

// state: 0 normal, 1 hover, 2 pressed, 3 disabled
void Button(const QString& name, int w, int h, const Painter& draw, int states = 3) {
    // Indexed by the state number, so the order is fixed and `states` may be 4 at most. The
    // default of 3 writes no disabled picture.
    static const char* const kStates[] = {"Up", "Over", "Down", "Dis"};
    for (int s = 0; s < states; ++s) {
        QImage image = Canvas(w, h);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        // The rectangle is in drawing units at both scales, and each state starts on an empty
        // canvas with a fresh painter, so nothing carries over from the state before.
        draw(p, QRectF(0, 0, w, h), s);
        p.end();
        Save(image, name + QLatin1Char('.') + QLatin1String(kStates[s]));
    }
}

// lighter(130) multiplies the HSV value by 1.3 and darker(130) divides by it: a value of 122
// becomes about 159 or 94. Disabled ignores the base, so both stops of a gradient get the same
// grey and the medallion turns flat.
QColor StateTint(int state, const QColor& base) {
    if (state == 1)
        return base.lighter(130);
    if (state == 2)
        return base.darker(130);
    if (state == 3)
        return QColor(90, 90, 100);
    return base;
}

// `close` selects the cross and a red hover face, otherwise a short bar is drawn. State 3 has no
// look of its own here and would come out as normal; the callers ask for the first three states.
void WindowButton(QPainter& p, const QRectF& r, int state, bool close) {
    const QColor face = state == 1 ? (close ? QColor(170, 50, 45) : QColor(70, 78, 104))
                                   : (state == 2 ? QColor(20, 22, 30) : QColor(40, 44, 60));
    p.fillPath(Rounded(r.adjusted(1, 1, -1, -1), 5), face);
    p.setPen(QPen(kGold, 1));
    p.drawPath(Rounded(r.adjusted(1.5, 1.5, -1.5, -1.5), 4.5));
    p.setPen(QPen(state == 1 ? Qt::white : kGoldLight, 2, Qt::SolidLine, Qt::RoundCap));
    const QPointF c = r.center();
    if (close) {
        p.drawLine(c + QPointF(-5, -5), c + QPointF(5, 5));
        p.drawLine(c + QPointF(-5, 5), c + QPointF(5, -5));
    } else {
        p.drawLine(c + QPointF(-6, 3), c + QPointF(6, 3));
    }
}

// A round medallion with a glyph and a caption below it: the link buttons.
void LinkButton(const QString& name, int w, const QString& caption,
                const std::function<void(QPainter&, const QPointF&, const QColor&)>& glyph) {
    Button(name, w, 64, [&](QPainter& p, const QRectF& r, int state) {
        const QPointF c(r.center().x(), 24);
        // The gradient's centre lies up and left of the medallion's, as if lit from there.
        QRadialGradient g(c - QPointF(6, 6), 26);
        g.setColorAt(0, StateTint(state, QColor(74, 82, 110)));
        g.setColorAt(1, StateTint(state, QColor(28, 31, 44)));
        p.setBrush(g);
        p.setPen(QPen(state == 1 ? kGoldLight : kGold, 1.5));
        p.drawEllipse(c, 19, 19);
        // The glyph starts with the medallion's gradient brush still set, so outline glyphs must
        // clear it. Whatever font and pen it leaves are replaced for the caption below.
        glyph(p, c, state == 1 ? Qt::white : kGoldLight);
        p.setFont(Font(9));
        p.setPen(state == 1 ? kGoldLight : QColor(200, 200, 210));
        p.drawText(QRectF(0, 46, r.width(), 16), Qt::AlignCenter, caption);
    });
}

void StartFrames(const QString& name, const QString& label) {
    const int w = 201, h = 40;
    // Draws the whole face for states 0, 1 and 3; state 2 would look like 0. The frames, the alpha
    // reference and the two still pictures all share it, so they line up.
    auto face = [&](QPainter& p, int state) {
        const QRectF r(1, 1, w - 2, h - 2);
        QLinearGradient g(0, 0, 0, h);
        if (state == 3) {
            g.setColorAt(0, QColor(96, 96, 104));
            g.setColorAt(1, QColor(52, 52, 60));
        } else {
            g.setColorAt(0, state == 1 ? QColor(255, 226, 150) : QColor(236, 196, 110));
            g.setColorAt(0.5, state == 1 ? QColor(214, 160, 70) : QColor(190, 136, 52));
            g.setColorAt(1, QColor(120, 78, 24));
        }
        p.fillPath(Rounded(r, 9), g);
        p.setPen(QPen(state == 3 ? QColor(130, 130, 140) : QColor(255, 238, 190), 1));
        p.drawPath(Rounded(r.adjusted(0.5, 0.5, -0.5, -0.5), 8.5));
        p.setFont(Font(18));
        p.setPen(state == 3 ? QColor(150, 150, 158) : QColor(50, 30, 8));
        // The label is drawn twice, first one unit lower in the shadow colour, then in the light
        // colour on top, which makes it look raised.
        p.drawText(r.translated(0, 1), Qt::AlignCenter, label);
        p.setPen(state == 3 ? QColor(190, 190, 196) : QColor(255, 246, 220));
        p.drawText(r, Qt::AlignCenter, label);
    };
    // 60 frames: a glint sweeps across the face, then rests.
    QDir().mkpath(gOut + QLatin1Char('/') + name);
    // The plain face without a glint; only its alpha is used later.
    QImage reference = Canvas(w, h);
    {
        QPainter p(&reference);
        p.setRenderHint(QPainter::Antialiasing);
        face(p, 0);
    }
    reference = reference.convertToFormat(QImage::Format_ARGB32);
    for (int i = 0; i < 60; ++i) {
        QImage image = Canvas(w, h);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        face(p, 0);
        // The gradient runs diagonally and is brightest where X + Y = x + 40. In frame 10, x is
        // 10, so the peak is at 50 on the top edge and at 10 on the bottom edge.
        const qreal x = -60 + i * 7.0;
        // Frames 40 to 59 show the plain face: the rest between two sweeps.
        if (i < 40) {
            p.setClipPath(Rounded(QRectF(1, 1, w - 2, h - 2), 9));
            QLinearGradient glint(x, 0, x + 40, h);
            glint.setColorAt(0, QColor(255, 255, 255, 0));
            glint.setColorAt(0.5, QColor(255, 255, 255, 110));
            glint.setColorAt(1, QColor(255, 255, 255, 0));
            p.fillRect(QRectF(1, 1, w - 2, h - 2), glint);
        }
        p.end();
        // Keep the frame's alpha equal to the first frame's: the strip carries one alpha.
        image = image.convertToFormat(QImage::Format_ARGB32);
        // White over half-transparent edge pixels raises their alpha, so the reference's value is
        // put back. This is done on unpremultiplied pixels, where alpha can change without
        // touching the colours. The loops take w and h as pixel counts, which holds at scale 1,
        // the only scale this runs at.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const QRgb c = image.pixel(x, y);
                image.setPixel(x, y,
                               qRgba(qRed(c), qGreen(c), qBlue(c), qAlpha(reference.pixel(x, y))));
            }
        // Two digits with a leading zero, frame00 to frame59, so that sorting by name gives the
        // playing order.
        Save(image, name + QStringLiteral("/frame%1").arg(i, 2, 10, QLatin1Char('0')));
    }
    // Only hover and disabled get a still picture here; the normal look exists as the frames.
    for (int state : {1, 3}) {
        QImage image = Canvas(w, h);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        face(p, state);
        p.end();
        Save(image, name + (state == 1 ? QStringLiteral(".Over") : QStringLiteral(".Dis")));
    }
}

void FullCheck(const QString& name, const QString& label) {
    Button(
        name, 63, 74,
        [&](QPainter& p, const QRectF& r, int state) {
            const QPointF c(r.center().x(), 28);
            QRadialGradient g(c - QPointF(6, 6), 28);
            g.setColorAt(0, StateTint(state, QColor(80, 90, 122)));
            g.setColorAt(1, StateTint(state, QColor(26, 30, 42)));
            p.setBrush(g);
            p.setPen(QPen(state == 3 ? QColor(110, 110, 118) : kGold, 1.5));
            p.drawEllipse(c, 23, 23);
            // Two arrows chasing each other: "check again".
            const QColor ink =
                state == 3 ? QColor(140, 140, 148) : (state == 1 ? Qt::white : kGoldLight);
            p.setPen(QPen(ink, 3, Qt::SolidLine, Qt::RoundCap));
            p.setBrush(Qt::NoBrush);
            const QRectF arc(c.x() - 12, c.y() - 12, 24, 24);
            // Qt counts arc angles in sixteenths of a degree, counterclockwise from three o'clock.
            // The arcs run from 30 to 160 and from 210 to 340 degrees, leaving gaps of 50 degrees
            // for the heads.
            p.drawArc(arc, 30 * 16, 130 * 16);
            p.drawArc(arc, 210 * 16, 130 * 16);
            p.setBrush(ink);
            p.setPen(Qt::NoPen);
            // Puts an arrowhead at the given angle of the circle of radius 12. The sine is negated
            // because y grows downwards; `dir` is the counterclockwise tangent and `n` is
            // perpendicular to it. The point lies 5 units past the arc's end, so the angle must be
            // where an arc ends: 160 or 340.
            auto head = [&](qreal degrees) {
                const qreal a = qDegreesToRadians(degrees);
                const QPointF tip = c + QPointF(12 * std::cos(a), -12 * std::sin(a));
                const QPointF dir(-std::sin(a), -std::cos(a));
                const QPointF n(dir.y(), -dir.x());
                p.drawPolygon(QPolygonF({tip + dir * 5, tip - n * 5, tip + n * 5}));
            };
            head(160);
            head(340);
            // A longer label gets smaller type for the 63-unit width: VERIFICAR has 9 letters and
            // takes 8 px, CHECK has 5 and takes 10 px.
            p.setFont(Font(label.size() > 6 ? 8 : 10));
            p.setPen(state == 3 ? QColor(140, 140, 148) : QColor(220, 220, 230));
            p.drawText(QRectF(0, 56, r.width(), 16), Qt::AlignCenter, label);
        },
        4);
}

void ProgressBar(const QString& name, const QColor& light, const QColor& dark) {
    const int w = 495, h = 23;
    QImage bg = Canvas(w, h);
    {
        QPainter p(&bg);
        p.setRenderHint(QPainter::Antialiasing);
        // rect() is in pixels while the painter works in units; they agree because the bars are
        // drawn at scale 1.
        p.fillRect(bg.rect(), QColor(14, 15, 21));
        p.fillPath(Rounded(QRectF(1, 3, w - 2, h - 6), 5), QColor(30, 33, 44));
        p.setPen(QPen(QColor(0, 0, 0, 160), 1));
        p.drawPath(Rounded(QRectF(1.5, 3.5, w - 3, h - 7), 5));
    }
    Save(bg, name + QStringLiteral(".Background"));
    QImage bar = Canvas(w, h);
    {
        QPainter p(&bar);
        p.setRenderHint(QPainter::Antialiasing);
        // Repeats the background's ground and trough under a full-length fill, so both pictures
        // are opaque and have the same size. A change to the trough belongs in both places.
        p.fillRect(bar.rect(), QColor(14, 15, 21));
        p.fillPath(Rounded(QRectF(1, 3, w - 2, h - 6), 5), QColor(30, 33, 44));
        QLinearGradient g(0, 3, 0, h - 3);
        g.setColorAt(0, light);
        g.setColorAt(1, dark);
        p.fillPath(Rounded(QRectF(2, 4, w - 4, h - 8), 4), g);
        p.setPen(QPen(QColor(255, 255, 255, 40), 1));
        // Slanted hatching, each line leaning 6 units to the left on its way down.
        for (int x = 10; x < w; x += 12)
            p.drawLine(QPointF(x, 5), QPointF(x - 6, h - 5));
    }
    Save(bar, name + QStringLiteral(".Bar"));
    QImage peak = Canvas(14, h);
    {
        QPainter p(&peak);
        QRadialGradient g(QPointF(7, h / 2.0), 9);
        g.setColorAt(0, QColor(255, 255, 255, 230));
        // The bar's light colour at 40 % of the radius, 3.6 units from the white centre, ties the
        // glow to its bar.
        g.setColorAt(0.4, QColor(light.red(), light.green(), light.blue(), 160));
        g.setColorAt(1, QColor(255, 255, 255, 0));
        p.fillRect(peak.rect(), g);
    }
    Save(peak, name + QStringLiteral(".Peak"));
    QImage decoration = Canvas(w, h);
    {
        QPainter p(&decoration);
        p.setRenderHint(QPainter::Antialiasing);
        // White fades out at half the height, y = 11.5; everything else stays transparent, so this
        // picture can lie over another one.
        QLinearGradient gloss(0, 3, 0, h / 2.0);
        gloss.setColorAt(0, QColor(255, 255, 255, 60));
        gloss.setColorAt(1, QColor(255, 255, 255, 0));
        p.fillPath(Rounded(QRectF(2, 4, w - 4, h / 2.0 - 3), 4), gloss);
    }
    Save(decoration, name + QStringLiteral(".Decoration"));
}

void Flag(const QString& name, bool english) {
    QImage image = Canvas(19, 12);
    QPainter p(&image);
    if (english) {
        p.fillRect(image.rect(), QColor(30, 50, 120));
        // The wide white cross goes first, so that the narrower red one leaves a white border on
        // both sides.
        p.setPen(QPen(Qt::white, 3));
        p.drawLine(0, 6, 19, 6);
        p.drawLine(9, 0, 9, 12);
        p.setPen(QPen(QColor(200, 30, 40), 1.5));
        p.drawLine(0, 6, 19, 6);
        p.drawLine(9, 0, 9, 12);
    } else {
        p.fillRect(QRect(0, 0, 8, 12), QColor(0, 102, 0));
        p.fillRect(QRect(8, 0, 11, 12), QColor(220, 0, 0));
        p.setBrush(QColor(255, 220, 0));
        p.setPen(Qt::NoPen);
        // Centred on x = 8, where the two fields meet.
        p.drawEllipse(QPointF(8, 6), 3, 3);
    }
    p.end();
    Save(image, name);
}

} // namespace

// The launcher's icon (window, menu entry, taskbar): a gold "M" on the panel's ink, 256 px.
QImage Icon() {
    QImage image = Canvas(256, 256);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF body(16, 16, 224, 224);
    QLinearGradient g(body.topLeft(), body.bottomLeft());
    g.setColorAt(0, QColor(56, 62, 84));
    g.setColorAt(1, QColor(18, 20, 28));
    p.fillPath(Rounded(body, 44), g);
    p.setPen(QPen(kGold, 8));
    p.drawPath(Rounded(body.adjusted(12, 12, -12, -12), 34));
    p.setFont(Font(150));
    p.setPen(kGoldLight);
    // Lowering only the top edge by 4 moves the centred letter down by 2.
    p.drawText(body.adjusted(0, 4, 0, 0), Qt::AlignCenter, QStringLiteral("M"));
    p.end();
    return image;
}

// The window picture and the buttons with still pictures: drawn at 1x, then again at 2x.
void WindowAndButtons() {
    // This function runs at both scales, so everything in it must be drawn in units, and the names
    // must stay the same in both runs for Save to find the 1x file.
    Save(Background(), QStringLiteral("background"));
    Button(QStringLiteral("CloseBtn"), 38, 24,
           [](QPainter& p, const QRectF& r, int s) { WindowButton(p, r, s, true); });
    Button(QStringLiteral("MinBtn"), 38, 24,
           [](QPainter& p, const QRectF& r, int s) { WindowButton(p, r, s, false); });
    LinkButton(QStringLiteral("WebsiteBtn"), 54, QStringLiteral("SITE"),
               [](QPainter& p, const QPointF& c, const QColor& ink) {
                   p.setPen(QPen(ink, 1.6));
                   p.setBrush(Qt::NoBrush);
                   p.drawEllipse(c, 10, 10);
                   p.drawEllipse(c, 4.5, 10);
                   p.drawLine(c - QPointF(10, 0), c + QPointF(10, 0));
               });
    LinkButton(QStringLiteral("ForumBtn"), 47, QStringLiteral("FORUM"),
               [](QPainter& p, const QPointF& c, const QColor& ink) {
                   p.setPen(QPen(ink, 1.6));
                   p.setBrush(Qt::NoBrush);
                   p.drawPath(Rounded(QRectF(c.x() - 10, c.y() - 8, 14, 10), 3));
                   p.drawPath(Rounded(QRectF(c.x() - 3, c.y() - 2, 14, 10), 3));
               });
    LinkButton(QStringLiteral("FbBtn"), 66, QStringLiteral("FACEBOOK"),
               [](QPainter& p, const QPointF& c, const QColor& ink) {
                   p.setFont(Font(22));
                   p.setPen(ink);
                   p.drawText(QRectF(c.x() - 12, c.y() - 14, 24, 28), Qt::AlignCenter,
                              QStringLiteral("f"));
               });
    LinkButton(QStringLiteral("LbBtn"), 60, QStringLiteral("DISCORD"),
               [](QPainter& p, const QPointF& c, const QColor& ink) {
                   p.setPen(Qt::NoPen);
                   p.setBrush(ink);
                   p.drawPath(Rounded(QRectF(c.x() - 11, c.y() - 7, 22, 15), 6));
                   // The medallion's normal outer colour, so the eyes look like holes. It is fixed
                   // and doesn't follow the state's tint.
                   p.setBrush(QColor(28, 31, 44));
                   p.drawEllipse(c + QPointF(-4.5, 0), 2.2, 2.6);
                   p.drawEllipse(c + QPointF(4.5, 0), 2.2, 2.6);
               });
    LinkButton(QStringLiteral("CpBtn"), 61, QStringLiteral("ACCOUNT"),
               [](QPainter& p, const QPointF& c, const QColor& ink) {
                   p.setPen(Qt::NoPen);
                   p.setBrush(ink);
                   p.drawEllipse(c + QPointF(0, -4), 4.5, 4.5);
                   // Half a pie, from 0 to 180 degrees, is the upper half of the ellipse:
                   // shoulders with a flat lower edge at c.y + 9.
                   p.drawPie(QRectF(c.x() - 9, c.y() + 2, 18, 14), 0, 180 * 16);
               });
}

int main(int argc, char** argv) {
    // Must be set before the application object, which picks its platform plugin when constructed;
    // with it no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Checked after QGuiApplication, which takes the options it knows out of argc and argv.
    if (argc != 3) {
        std::fprintf(stderr, "usage: skingen FONT.otf OUTDIR\n");
        return 2;
    }
    // The font comes from the given file, so the lettering doesn't depend on the fonts installed
    // on the build machine.
    const int font = QFontDatabase::addApplicationFont(QString::fromLocal8Bit(argv[1]));
    if (font < 0) {
        std::fprintf(stderr, "skingen: cannot load %s\n", argv[1]);
        return 1;
    }
    gFamily = QFontDatabase::applicationFontFamilies(font).value(0);
    gOut = QString::fromLocal8Bit(argv[2]);
    QDir().mkpath(gOut);

    Save(Icon(), QStringLiteral("LauncherIcon"));
    WindowAndButtons();
    StartFrames(QStringLiteral("Start_en"), QStringLiteral("PLAY"));
    StartFrames(QStringLiteral("Start_pt"), QStringLiteral("JOGAR"));
    FullCheck(QStringLiteral("FullCheck_en"), QStringLiteral("CHECK"));
    FullCheck(QStringLiteral("FullCheck_pt"), QStringLiteral("VERIFICAR"));
    ProgressBar(QStringLiteral("file_progress"), QColor(120, 190, 255), QColor(30, 80, 170));
    ProgressBar(QStringLiteral("total_progress"), QColor(255, 214, 120), QColor(170, 110, 30));
    Flag(QStringLiteral("engBtn"), true);
    Flag(QStringLiteral("secondlangBtn"), false);
    // Only after the 1x pictures are written, since Save reads each of them back. What isn't drawn
    // again below has no @2x picture.
    gScale = 2;
    WindowAndButtons();
    return 0;
}
