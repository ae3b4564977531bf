#pragma once

#include <QImage>
#include <QWidget>

#include <cstdint>

namespace skin {

enum class TProgressDirection { pdLeftToRight, pdRightToLeft, pdBottomToTop, pdTopToBottom };

// A progress bar drawn from pictures: a background, a bar revealed in proportion to the
// progress, a peak riding on the bar's moving edge and a decoration on top. Every setter
// composes the picture at once into an off-screen buffer; painting only copies the buffer.
class TALProgressBar : public QWidget {
    Q_OBJECT
public:
    explicit TALProgressBar(QWidget* parent = nullptr);

    void SetProgressDirection(TProgressDirection direction);
    void SetBackground(const QImage& picture); // drawn opaque; the control takes its size
    void SetBar(const QImage& picture);        // drawn opaque
    void SetDecoration(const QImage& picture);
    void SetPeak(const QImage& picture);
    void SetDecorX(int x);
    void SetDecorY(int y);
    void SetPeakX(int x);
    void SetPeakY(int y);
    void SetMin(std::int64_t value);
    void SetMax(std::int64_t value);
    void SetPosition(std::int64_t value);

    TProgressDirection Direction() const { return direction_; }
    std::int64_t Min() const { return min_; }
    std::int64_t Max() const { return max_; }
    std::int64_t Position() const { return position_; }

    // The composed picture, as the control shows it.
    const QImage& buffer() const;

    // Length of the filled part along the bar's direction, 0 to `extent`.
    static int FilledLength(std::int64_t position, std::int64_t min, std::int64_t max, int extent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // What the bar shows of its range: the filled length (-1: none) and whether the peak is on.
    struct Shown {
        int length = -1;
        bool peak = false;
        bool operator==(const Shown&) const = default;
    };
    Shown ShownNow() const;
    void SetRange(std::int64_t& field, std::int64_t value);
    // Marks the picture out of date and schedules a paint.
    void Paint();
    void Compose() const;

    QImage bar_;
    QImage background_;
    QImage peak_;
    QImage decoration_;
    mutable QImage buffer_;
    mutable bool composed_ = false;
    int peakOffsetX_ = 0;
    int peakOffsetY_ = 0;
    int decorationOffsetX_ = 0;
    int decorationOffsetY_ = 0;
    std::int64_t position_ = 0;
    std::int64_t min_ = 0;
    std::int64_t max_ = 100;
    TProgressDirection direction_ = TProgressDirection::pdLeftToRight;
};

} // namespace skin
