#pragma once

#include <QPoint>

class QMouseEvent;
class QWidget;

namespace shell {

// Drags a top-level window by a press on one of its drag areas. The window manager's move
// starts once the pointer has moved with the button held, so a plain click never hands the
// pointer over; a release that still reaches us after the move was asked for cancels it.
// Where the window system cannot move windows for us, the window follows the pointer itself.
class WindowDrag {
public:
    // Pixels the pointer must travel before the move starts.
    static constexpr int kThreshold = 3;

    void Press(QWidget* widget, const QMouseEvent& event);
    // True when the event belonged to a drag.
    bool Move(const QMouseEvent& event);
    bool Release(const QMouseEvent& event);

    bool active() const { return window_ != nullptr; }
    bool following() const { return following_; }

private:
    QWidget* window_ = nullptr;
    QPoint pressGlobal_;
    QPoint windowStart_;
    bool systemMoveAsked_ = false;
    bool following_ = false;
};

} // namespace shell
