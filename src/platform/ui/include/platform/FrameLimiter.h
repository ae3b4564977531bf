#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>

class QWidget;

namespace platform {

// Holds a top-level window's repaints to at most one per interval. Every change marks its own
// rectangle dirty and Qt paints at the next turn of the event loop, so a burst of changes (a
// status line per small file, progress from several transfers) would otherwise cost a frame
// each: the translucent window's repaint and its trip to the display server. Nothing is lost:
// what was marked meanwhile is painted together once the interval has passed.
class FrameLimiter : public QObject {
public:
    FrameLimiter(QWidget* window, std::chrono::milliseconds interval);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* window_;
    std::chrono::milliseconds interval_;
    QElapsedTimer sinceFrame_;
    QTimer deferred_;
};

} // namespace platform
