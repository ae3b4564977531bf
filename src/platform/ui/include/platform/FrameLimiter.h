#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>

class QWidget;

namespace platform {

// Holds a top-level window's repaints to about one per interval. Every change marks its own
// rectangle dirty and Qt paints at the next turn of the event loop, so a burst of changes (a
// status line per small file, progress from several transfers) would otherwise cost a frame
// each: the translucent window's repaint and its trip to the display server. Nothing is lost:
// what was marked meanwhile is painted together at the next tick of a clock that runs while
// changes keep coming.
class FrameLimiter : public QObject {
public:
    FrameLimiter(QWidget* window, std::chrono::milliseconds interval);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* window_;
    std::chrono::milliseconds interval_;
    QElapsedTimer sinceFrame_;
    QTimer clock_;
    bool held_ = false; // a repaint waits for the clock
    bool due_ = false;  // the clock's repaint is on its way
};

} // namespace platform
