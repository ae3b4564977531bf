/*
 * Implements a button that shows one picture per state and emits clicked for a mouse click or a
 * key. A picture as tall as all frames together is a strip, decoded on first use by frames; others
 * are stills. Mouse, focus and enable changes set state_ and call Show, which picks the current
 * frame or the still and hands it to Assign; the timer calls Show too and then steps frameIndex_.
 * Strips are judged by the size and frame count in force, so a new count makes the next tick judge
 * them again.
 */
#include "skin/ImgBtn.h"

#include "platform/ImageOps.h"
#include "platform/MessageBox.h"
#include "skin/AnimationStrip.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace skin {

TImgBtn::TImgBtn(QWidget* parent) : QWidget(parent) {
    // Disabled and hidden buttons drop out of the focus chain by themselves.
    setFocusPolicy(Qt::TabFocus);
    timer_.setInterval(1000);
    connect(&timer_, &QTimer::timeout, this, &TImgBtn::OnTimer);
    timer_.start();
}

TImgBtn::~TImgBtn() {
    timer_.stop();
}

// Setting a picture drops the state's high-resolution one, so SetHiDpiPict must come after it. The
// new picture appears with the next Show of this state.
void TImgBtn::SetPicture(State state, const QImage& picture) {
    pictures_[state] = picture;
    hiDpi_[state] = {};
    MarkStrip(state);
    frames_[state].clear();
    framesDecoded_[state] = false;
}

void TImgBtn::SetOverPict(const QImage& picture) {
    SetPicture(Hover, picture);
}

void TImgBtn::SetDownPict(const QImage& picture) {
    SetPicture(Pressed, picture);
}

void TImgBtn::SetUpPict(const QImage& picture) {
    SetPicture(Normal, picture);
}

void TImgBtn::SetDisPict(const QImage& picture) {
    SetPicture(Disabled, picture);
}

const std::vector<QImage>& TImgBtn::frames(State state) const {
    if (!framesDecoded_[state]) {
        // Set before decoding, so that a still, whose frame list stays empty, is not examined
        // again.
        framesDecoded_[state] = true;
        frames_[state].clear();
        if (strip_[state]) {
            // Pressed and normal often share one picture: its frames are decoded once.
            const QImage& picture = pictures_[state];
            // Equal cache keys mean the same image contents; frame size and count must agree too,
            // as they decide how the strip is cut.
            for (State other : {Disabled, Pressed, Hover, Normal})
                if (other != state && framesDecoded_[other] && strip_[other] &&
                    pictures_[other].cacheKey() == picture.cacheKey() &&
                    stripFrame_[other] == stripFrame_[state] &&
                    stripFrames_[other] == stripFrames_[state]) {
                    frames_[state] = frames_[other];
                    return frames_[state];
                }
            frames_[state] =
                DecodeStrip(picture, stripFrame_[state].width(), stripFrame_[state].height(),
                            static_cast<int>(stripFrames_[state]));
        }
    }
    return frames_[state];
}

void TImgBtn::SetHiDpiPict(State state, const platform::LazyHiDpiPicture& picture) {
    hiDpi_[state] = picture;
    if (state == state_)
        Show(state_);
}

void TImgBtn::SetFramesCount(std::uint32_t count) {
    frameIndex_ = 0;
    if (count == 0) {
        // A count of 0 is kept as 1, so the modulo in OnTimer has no zero divisor.
        framesCount_ = 1;
        return;
    }
    framesCount_ = count;
    framesPrepared_ = false;
}

void TImgBtn::SetInterval(std::uint32_t milliseconds) {
    interval_ = milliseconds;
    // QTimer takes an int, so 3000000000 is cut to 2147483647 and does not turn negative.
    timer_.setInterval(static_cast<int>(std::min<std::uint32_t>(milliseconds, INT32_MAX)));
}

void TImgBtn::SetEnabled(bool enabled) {
    state_ = enabled ? Normal : Disabled;
    // The current frame when the state is animated: its still picture is the whole strip,
    // which would flash (and resize the button) until the next tick.
    Show(state_);
    update();
    QWidget::setEnabled(enabled);
    // The press and key handlers test this flag; the other handlers test isEnabled(), which is
    // also false while a parent is disabled.
    enabledFlag_ = enabled;
}

// Judged at the size and frame count of the moment, which the decoding later keeps.
void TImgBtn::MarkStrip(State state) {
    strip_[state] = IsStrip(pictures_[state]);
    stripFrame_[state] = size();
    stripFrames_[state] = framesCount_;
}

bool TImgBtn::IsStrip(const QImage& picture) {
    if (picture.isNull())
        return false;
    const int w = width();
    const int h = height();
    if (picture.width() == w && picture.height() == h)
        return false;
    // Only an 8-bit truecolour picture can be a strip; any other is shown as a still.
    if (!platform::IsTruecolour8(picture))
        return false;
    // With a 100 x 30 button and 4 frames a strip must be 100 x 120. A truecolour picture of
    // another size brings up the message below and is shown as a still.
    const auto stripHeight =
        static_cast<std::uint32_t>(framesCount_ * static_cast<std::uint32_t>(h));
    if (picture.width() == w && static_cast<std::uint32_t>(picture.height()) == stripHeight)
        return true;
    const QString caption = QStringLiteral("%1x%2; %3x%4")
                                .arg(picture.width())
                                .arg(picture.height())
                                .arg(w)
                                .arg(stripHeight);
    // The original Polish words, as skin makers know them from every launcher before.
    platform::ShowMessage(
        QStringLiteral("Wymiarowości się nie zgadzają w \"%1\".").arg(objectName()), caption,
        platform::MessageIcon::None);
    return false;
}

void TImgBtn::Assign(const QImage& picture) {
    picture_ = picture;
    if (autoSize_ && !picture.isNull() && picture.size() != size())
        resize(picture.size());
    update();
}

void TImgBtn::Show(State state) {
    const auto& frames = this->frames(state);
    // Only stills use a high-resolution version; for an animated state it is emptied, so
    // paintEvent draws the frame itself.
    shownHiDpi_ = frames.empty() ? hiDpi_[state] : platform::LazyHiDpiPicture();
    // The frame count may have changed since these frames were decoded, so the index is wrapped by
    // the list's own length.
    if (!frames.empty())
        Assign(frames[frameIndex_ % frames.size()]);
    else
        Assign(pictures_[state]);
}

void TImgBtn::OnTimer() {
    if (!framesPrepared_) {
        // The frame count may have changed since the pictures were set.
        framesPrepared_ = true;
        for (State state : {Hover, Pressed, Normal, Disabled}) {
            MarkStrip(state);
            frames_[state].clear();
            framesDecoded_[state] = false;
        }
    }
    if (state_ >= Disabled && state_ <= Normal)
        Show(state_);
    // Stepped after drawing, so frameIndex_ already names the next frame: with 4 frames it runs 0,
    // 1, 2, 3, 0.
    frameIndex_ = (frameIndex_ + 1) % framesCount_;
}

void TImgBtn::OnMouseEnter() {
    // While the button is held, pressed_ keeps enter, leave and focus events from replacing the
    // pressed picture.
    if (isEnabled() && !pressed_) {
        state_ = Hover;
        Show(state_);
    }
}

void TImgBtn::OnMouseLeave() {
    if (isEnabled() && !pressed_) {
        // A focused button keeps the hover look when the mouse leaves; focusOutEvent likewise
        // keeps it while the mouse is over the button.
        state_ = hasFocus() ? Hover : Normal;
        Show(state_);
    }
}

void TImgBtn::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && enabledFlag_) {
        state_ = Pressed;
        pressed_ = true;
        Show(state_);
        // The press is the button's: it must not reach the window, which would drag.
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void TImgBtn::mouseReleaseEvent(QMouseEvent* event) {
    // Saved because pressed_ is cleared before the click is decided. The signal goes out last,
    // after state_ and the picture are updated, and not at all when the release is outside the
    // button.
    const bool wasPressed = pressed_;
    if (event->button() == Qt::LeftButton && isEnabled()) {
        state_ = Normal;
        Show(state_);
    }
    pressed_ = false;
    QWidget::mouseReleaseEvent(event);
    if (wasPressed && event->button() == Qt::LeftButton &&
        rect().contains(event->position().toPoint()))
        Q_EMIT clicked();
}

void TImgBtn::enterEvent(QEnterEvent* event) {
    OnMouseEnter();
    QWidget::enterEvent(event);
}

void TImgBtn::leaveEvent(QEvent* event) {
    OnMouseLeave();
    QWidget::leaveEvent(event);
}

void TImgBtn::focusInEvent(QFocusEvent* event) {
    if (isEnabled() && !pressed_) {
        state_ = Hover;
        Show(state_);
    }
    QWidget::focusInEvent(event);
}

void TImgBtn::focusOutEvent(QFocusEvent* event) {
    if (isEnabled() && !pressed_ && !underMouse()) {
        state_ = Normal;
        Show(state_);
    }
    QWidget::focusOutEvent(event);
}

void TImgBtn::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        // A held key clicks once; its repeats are still accepted and so do not reach the parent.
        if (!event->isAutoRepeat() && enabledFlag_)
            Q_EMIT clicked();
        event->accept();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void TImgBtn::paintEvent(QPaintEvent*) {
    if (picture_.isNull())
        return;
    QPainter painter(this);
    // The high-resolution picture is asked for only at a ratio above 1, and is scaled into the
    // logical size of the normal one: at ratio 2 a 200 x 60 image fills 100 x 30 pixel for pixel.
    if (devicePixelRatioF() > 1 && !shownHiDpi_.get().isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRect(QPoint(0, 0), picture_.size()), shownHiDpi_.get());
        return;
    }
    painter.drawImage(0, 0, picture_);
}

} // namespace skin
