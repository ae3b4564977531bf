#include "shell/window/WindowDrag.h"

#include "platform/WindowSystem.h"

#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

namespace shell {

void WindowDrag::Press(QWidget* widget, const QMouseEvent& event) {
    window_ = widget->window();
    pressGlobal_ = event.globalPosition().toPoint();
    windowStart_ = window_->pos();
    systemMoveAsked_ = false;
    following_ = false;
}

bool WindowDrag::Move(const QMouseEvent& event) {
    if (!window_)
        return false;
    if (!(event.buttons() & Qt::LeftButton)) {
        window_ = nullptr;
        return false;
    }
    const QPoint delta = event.globalPosition().toPoint() - pressGlobal_;
    if (following_) {
        window_->move(windowStart_ + delta);
        return true;
    }
    if (systemMoveAsked_ || delta.manhattanLength() < kThreshold)
        return true;
    QWindow* handle = window_->windowHandle();
    if (handle && handle->startSystemMove()) {
        systemMoveAsked_ = true;
        return true;
    }
    // No window-manager move (e.g. X11 without a window manager): follow the pointer.
    following_ = true;
    window_->move(windowStart_ + delta);
    return true;
}

bool WindowDrag::Release(const QMouseEvent& event) {
    if (!window_ || event.button() != Qt::LeftButton)
        return false;
    // The window manager takes the pointer when its move begins; a release we still see came
    // first, and the move must not start after it.
    if (systemMoveAsked_ && platform::IsX11())
        platform::CancelSystemMove(window_->windowHandle());
    window_ = nullptr;
    systemMoveAsked_ = following_ = false;
    return true;
}

} // namespace shell
