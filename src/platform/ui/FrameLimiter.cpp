#include "platform/FrameLimiter.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

namespace platform {

FrameLimiter::FrameLimiter(QWidget* window, std::chrono::milliseconds interval)
    : QObject(window), window_(window), interval_(interval) {
    deferred_.setSingleShot(true);
    deferred_.setTimerType(Qt::PreciseTimer);
    connect(&deferred_, &QTimer::timeout, this, [this] {
        // The request Qt made was held back: ask again, now that the interval is over.
        QCoreApplication::postEvent(window_, new QEvent(QEvent::UpdateRequest),
                                    Qt::LowEventPriority);
    });
    window->installEventFilter(this);
}

bool FrameLimiter::eventFilter(QObject* watched, QEvent* event) {
    if (watched != window_ || event->type() != QEvent::UpdateRequest)
        return false;
    if (sinceFrame_.isValid()) {
        const auto since = std::chrono::milliseconds(sinceFrame_.elapsed());
        if (since < interval_) {
            if (!deferred_.isActive())
                deferred_.start(interval_ - since);
            return true;
        }
    }
    deferred_.stop();
    sinceFrame_.start();
    return false;
}

} // namespace platform
