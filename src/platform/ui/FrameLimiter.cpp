#include "platform/FrameLimiter.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <algorithm>

namespace platform {

namespace {
// Qt on Windows runs a timer of 20 ms or less, or a precise one, as a multimedia timer, whose
// every start may cost a thread (Wine starts one each time); a longer coarse one is a plain
// window timer.
constexpr std::chrono::milliseconds kShortestPlainTimer{21};
} // namespace

FrameLimiter::FrameLimiter(QWidget* window, std::chrono::milliseconds interval)
    : QObject(window), window_(window), interval_(interval) {
    // One clock that keeps running while repaints are held back, rather than a timer started
    // and stopped for each of them.
    clock_.setTimerType(Qt::CoarseTimer);
    clock_.setInterval(std::max(interval, kShortestPlainTimer));
    connect(&clock_, &QTimer::timeout, this, [this] {
        if (!held_) {
            clock_.stop();
            return;
        }
        // The request Qt made was held back: ask again, now that the interval is over.
        held_ = false;
        due_ = true;
        QCoreApplication::postEvent(window_, new QEvent(QEvent::UpdateRequest),
                                    Qt::LowEventPriority);
    });
    window->installEventFilter(this);
}

bool FrameLimiter::eventFilter(QObject* watched, QEvent* event) {
    if (watched != window_ || event->type() != QEvent::UpdateRequest)
        return false;
    if (!due_ && sinceFrame_.isValid() &&
        std::chrono::milliseconds(sinceFrame_.elapsed()) < interval_) {
        held_ = true;
        if (!clock_.isActive())
            clock_.start();
        return true;
    }
    held_ = due_ = false;
    sinceFrame_.start();
    return false;
}

} // namespace platform
