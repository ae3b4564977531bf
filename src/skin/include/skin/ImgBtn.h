#pragma once

#include "platform/HiDpiPicture.h"

#include <QImage>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <vector>

namespace skin {

// The skinned button: one picture per state (normal, hover, pressed, disabled), each a still
// or an animation strip that is decoded once into ready frames and stepped on a timer. A strip
// is decoded when its state is first shown (or its frames asked for), not when it is set: a
// 60-frame Play button would otherwise decode all four strips before the window first shows.
class TImgBtn : public QWidget {
    Q_OBJECT
public:
    enum State : std::int32_t { Disabled = 0, Pressed = 1, Hover = 2, Normal = 3 };

    explicit TImgBtn(QWidget* parent = nullptr);
    ~TImgBtn() override;

    void SetOverPict(const QImage& picture);
    void SetDownPict(const QImage& picture);
    void SetUpPict(const QImage& picture);
    void SetDisPict(const QImage& picture);
    // The state's still picture drawn at twice its size, shown in its place on screens with a
    // device pixel ratio above 1 (and loaded only there). Setting the state's picture again
    // drops it.
    void SetHiDpiPict(State state, const platform::LazyHiDpiPicture& picture);
    void SetFramesCount(std::uint32_t count);
    void SetInterval(std::uint32_t milliseconds);
    void SetEnabled(bool enabled);
    // With AutoSize the button takes the size of what it shows.
    void SetAutoSize(bool autoSize) { autoSize_ = autoSize; }

    std::uint32_t FramesCount() const { return framesCount_; }
    std::uint32_t Interval() const { return interval_; }
    bool Enabled() const { return enabledFlag_; }
    State state() const { return state_; }
    bool pressed() const { return pressed_; }
    std::uint32_t frameIndex() const { return frameIndex_; }
    const QImage& Picture() const { return picture_; }
    // The 2x version of what the button shows (loaded now if it has not been); null when there
    // is none.
    const QImage& HiDpiPicture() const { return shownHiDpi_.get(); }
    // The state's frames (decoded now if they have not been); empty for a still.
    const std::vector<QImage>& frames(State state) const;

    // Shows the current state again (its frame, or its still), after its pictures changed.
    void Refresh() { Show(state_); }

    // One animation step (the timer calls it).
    void OnTimer();
    void OnMouseEnter();
    void OnMouseLeave();

Q_SIGNALS:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Whether `picture` is a strip of the current frame count (a picture of neither the
    // button's size nor a strip's is refused with a box and shown as a still).
    bool IsStrip(const QImage& picture);
    void SetPicture(State state, const QImage& picture);
    void MarkStrip(State state);
    void Show(State state);
    void Assign(const QImage& picture);

    QImage pictures_[4];                    // by State
    platform::LazyHiDpiPicture hiDpi_[4];   // by State
    platform::LazyHiDpiPicture shownHiDpi_; // the 2x version of picture_, for a still that has one
    bool strip_[4] = {}; // by State: its picture is a strip of frames of this size and count
    QSize stripFrame_[4];
    std::uint32_t stripFrames_[4] = {};
    mutable std::vector<QImage> frames_[4]; // by State, once decoded
    mutable bool framesDecoded_[4] = {};    // by State
    QImage picture_;
    QTimer timer_;
    bool pressed_ = false;
    bool enabledFlag_ = true;
    bool framesPrepared_ = false;
    bool autoSize_ = true;
    std::uint32_t framesCount_ = 1;
    std::uint32_t frameIndex_ = 0;
    std::uint32_t interval_ = 1000;
    State state_ = Normal;
};

} // namespace skin
