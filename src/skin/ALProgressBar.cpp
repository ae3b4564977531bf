/*
 * Draws a progress bar from layered pictures into a cached image and paints that image on the
 * widget. The layers go on in order: black, background, the filled part of the bar, the peak at
 * its moving edge, then the decoration. Setters change a field and call Paint, which only marks
 * the cache stale and asks Qt for a repaint; buffer composes again when the image is next needed.
 * The range setters skip this when nothing visible would change.
 */
#include "skin/ALProgressBar.h"

#include "platform/ImageOps.h"

#include <QPainter>

namespace skin {

TALProgressBar::TALProgressBar(QWidget* parent) : QWidget(parent) {
    resize(200, 20);
    // Qt no longer clears the widget before painting, so paintEvent must cover all of it; the
    // black fill in Compose sees to that.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

int TALProgressBar::FilledLength(std::int64_t position, std::int64_t min, std::int64_t max,
                                 int extent) {
    // 128-bit so that no range, however wide, overflows; the caller has checked
    // position > min and max > min.
    const __int128 len =
        (static_cast<__int128>(position) - min) * extent / (static_cast<__int128>(max) - min);
    // Position 50 in a range of 0 to 200 over 300 pixels gives 75; a position beyond max gives
    // more than the extent and is cut to it.
    return len > extent ? extent : static_cast<int>(len);
}

void TALProgressBar::Paint() {
    composed_ = false;
    update();
}

const QImage& TALProgressBar::buffer() const {
    if (!composed_)
        Compose();
    return buffer_;
}

void TALProgressBar::Compose() const {
    composed_ = true;
    const int w = width();
    const int h = height();
    if (w <= 0 || h <= 0) {
        buffer_ = QImage();
        return;
    }
    // The image is allocated again only after a size change; otherwise the old one is overwritten
    // in place.
    if (buffer_.size() != QSize(w, h))
        buffer_ = QImage(w, h, QImage::Format_RGB32);
    buffer_.fill(Qt::black);
    QPainter painter(&buffer_);
    if (!background_.isNull())
        painter.drawImage(0, 0, background_);

    if (position_ > min_ && max_ > min_) {
        const bool horizontal = direction_ == TProgressDirection::pdLeftToRight ||
                                direction_ == TProgressDirection::pdRightToLeft;
        const int extent = horizontal ? w : h;
        const int len = FilledLength(position_, min_, max_, extent);
        QRect filled;
        switch (direction_) {
        case TProgressDirection::pdLeftToRight:
            filled = QRect(0, 0, len, h);
            break;
        case TProgressDirection::pdRightToLeft:
            filled = QRect(w - len, 0, len, h);
            break;
        case TProgressDirection::pdBottomToTop:
            filled = QRect(0, h - len, w, len);
            break;
        case TProgressDirection::pdTopToBottom:
            filled = QRect(0, 0, w, len);
            break;
        }
        // A plain copy of the bar's own pixels at the same place: no blending, no scaling.
        const QRect copied = filled & bar_.rect();
        if (!copied.isEmpty()) {
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.drawImage(copied.topLeft(), bar_, copied);
            painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        }
        // At or past max the peak disappears, which is why ShownNow also reports position_ < max_.
        if (!peak_.isNull() && position_ < max_) {
            const int pw = peak_.width();
            const int ph = peak_.height();
            int left, top, right, bottom;
            if (horizontal) {
                // The peak is centred on the moving edge: with the edge at 75, a picture 10 pixels
                // wide and no offset, it spans 70 to 80. From right to left the fill starts at the
                // far side, so the edge is at w - len.
                const int e = direction_ == TProgressDirection::pdLeftToRight ? len : w - len;
                left = e - pw / 2 + peakOffsetX_;
                right = e + pw / 2 + peakOffsetX_;
                top = (h - ph) / 2 + peakOffsetY_;
                bottom = (h + ph) / 2 + peakOffsetY_;
            } else {
                const int e = direction_ == TProgressDirection::pdTopToBottom ? len : h - len;
                left = (w - pw) / 2 + peakOffsetX_;
                right = (w + pw) / 2 + peakOffsetX_;
                top = e - ph / 2 + peakOffsetY_;
                bottom = e + ph / 2 + peakOffsetY_;
            }
            painter.drawImage(QRect(left, top, right - left, bottom - top), peak_);
        }
    }
    if (!decoration_.isNull())
        painter.drawImage(decorationOffsetX_, decorationOffsetY_, decoration_);
}

void TALProgressBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawImage(0, 0, buffer());
}

void TALProgressBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Only the flag is cleared: Qt sends a paint event of its own after a resize.
    composed_ = false;
}

void TALProgressBar::SetProgressDirection(TProgressDirection direction) {
    direction_ = direction;
    Paint();
}

void TALProgressBar::SetBackground(const QImage& picture) {
    background_ = platform::RemoveTransparency(picture);
    // The background dictates the widget's size, and with it the extent that the fill is measured
    // against.
    resize(background_.size());
    Paint();
}

void TALProgressBar::SetBar(const QImage& picture) {
    bar_ = platform::RemoveTransparency(picture);
    Paint();
}

void TALProgressBar::SetDecoration(const QImage& picture) {
    decoration_ = picture;
    Paint();
}

void TALProgressBar::SetPeak(const QImage& picture) {
    peak_ = picture;
    Paint();
}

void TALProgressBar::SetDecorX(int x) {
    decorationOffsetX_ = x;
    Paint();
}

void TALProgressBar::SetDecorY(int y) {
    decorationOffsetY_ = y;
    Paint();
}

void TALProgressBar::SetPeakX(int x) {
    peakOffsetX_ = x;
    Paint();
}

void TALProgressBar::SetPeakY(int y) {
    peakOffsetY_ = y;
    Paint();
}

TALProgressBar::Shown TALProgressBar::ShownNow() const {
    if (position_ <= min_ || max_ <= min_)
        return {};
    const bool horizontal = direction_ == TProgressDirection::pdLeftToRight ||
                            direction_ == TProgressDirection::pdRightToLeft;
    return {FilledLength(position_, min_, max_, horizontal ? width() : height()), position_ < max_};
}

void TALProgressBar::SetRange(std::int64_t& field, std::int64_t value) {
    // Progress arrives many times a second and mostly moves the bar by less than a pixel:
    // only a change that shows is repainted.
    const Shown before = ShownNow();
    // field is one of the members ShownNow reads, so the second call sees the new value.
    field = value;
    // In a range of 0 to 1000 over 200 pixels, going from 500 to 504 keeps the length at 100 and
    // repaints nothing; 505 gives 101 and repaints.
    if (!composed_ || ShownNow() != before)
        Paint();
}

void TALProgressBar::SetMin(std::int64_t value) {
    SetRange(min_, value);
}

void TALProgressBar::SetMax(std::int64_t value) {
    SetRange(max_, value);
}

void TALProgressBar::SetPosition(std::int64_t value) {
    SetRange(position_, value);
}

} // namespace skin
