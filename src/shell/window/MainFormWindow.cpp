// The window's own behaviour: painting, the region and the window's shape, dragging, the
// keyboard, close and minimise.
#include "platform/Exit.h"
#include "platform/WindowSystem.h"
#include "shell/window/DragMask.h"
#include "shell/window/MainForm.h"
#include "shell/window/WindowRegion.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QMoveEvent>
#include <QPainter>

namespace shell {

namespace {
// How often the window looks whether a compositor started or stopped.
constexpr int kCompositorPollMs = 1000;
} // namespace

QRegion TMainForm::BuildRegion() const {
    std::vector<RegionControl> visible;
    for (QWidget* control : controls) {
        if (control == background || control->isHidden())
            continue;
        RegionControl entry{control->geometry(), {}};
        if (auto* button = qobject_cast<skin::TImgBtn*>(control))
            entry.picture = button->Picture();
        visible.push_back(entry);
    }
    // In a window of its own nothing shows through: the news panel's corner would be a bare
    // strip outside the frame until the news page shows there.
    const bool panel = Panel1 && (!isWindow() || newsLoaded);
    return BuildWindowRegion(panel ? Panel1->geometry() : QRect(), visible);
}

void TMainForm::ApplyShape(bool composited) {
    composited_ = composited;
    if (role_ != Role::Shadow)
        return;
    if (!compositorWatch_.isActive()) {
        compositorWatch_.setInterval(kCompositorPollMs);
        connect(&compositorWatch_, &QTimer::timeout, this, [this] {
            const bool now = platform::IsCompositing();
            if (now != composited_)
                ApplyShape(now);
        });
        compositorWatch_.start();
    }
    const QRegion foreground =
        MainFormFG && MainFormFG->parentWidget() == this ? MainFormFG->mask() : QRegion();
    if (shadowPicture.isNull() || foreground.isEmpty()) {
        clearMask();
        return;
    }
    if (composited) {
        setMask(BuildInputRegion(shadowPicture, foreground));
    } else {
        // An uncomposited see-through pixel would be black: the shadow goes, and so does the
        // news panel's corner outside the frame unless the news page shows there.
        QRegion cut = BuildUncompositedShape(shadowPicture, foreground);
        if (MainFormFG->newsLoaded && MainFormFG->Panel1)
            cut += MainFormFG->Panel1->geometry() & rect();
        setMask(cut);
    }
    update();
}

void TMainForm::paintEvent(QPaintEvent*) {
    if (role_ != Role::Shadow || shadowPicture.isNull())
        return;
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    DrawSkinPicture(painter, shadowPicture, shadowPictureHiDpi);
}

void TMainForm::mousePressEvent(QMouseEvent* event) {
    if (!isEnabled() || event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // The shadow drags from any point it takes; the foreground only from its drag areas
    // (the labels and bars); elsewhere the press stays with the controls.
    const bool drag = role_ == Role::Shadow || IsDragArea(dragMask, event->position().toPoint());
    dragHit = role_ == Role::Foreground && drag;
    if (drag) {
        drag_.Press(this, *event);
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void TMainForm::mouseMoveEvent(QMouseEvent* event) {
    if (!drag_.Move(*event))
        QWidget::mouseMoveEvent(event);
}

void TMainForm::mouseReleaseEvent(QMouseEvent* event) {
    if (!drag_.Release(*event))
        QWidget::mouseReleaseEvent(event);
}

void TMainForm::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // With no button focused, Enter plays once Play is enabled.
        if (MainFormFG && MainFormFG->StartBtn && MainFormFG->StartBtn->Enabled() &&
            !event->isAutoRepeat())
            MainFormFG->StartBtnClick();
        event->accept();
        return;
    case Qt::Key_Escape:
        // Never closes the launcher: a stray key must not stop an update.
        event->accept();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void TMainForm::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // Two windows (the controls in one of their own) move together, whichever was dragged.
    TMainForm* other = role_ == Role::Shadow ? MainFormFG : MainForm;
    if (isWindow() && other && other != this && other->isWindow() && other->pos() != pos())
        other->move(pos());
}

void TMainForm::closeEvent(QCloseEvent* event) {
    // Closed from outside (Alt+F4, the taskbar): end as the close button does. The Start
    // button's own close ends the event loop normally.
    if (isWindow() && event->spontaneous()) {
        CloseBtnClick();
        return;
    }
    QWidget::closeEvent(event);
}

void TMainForm::CloseBtnClick() {
    platform::ExitProcess(0);
}

void TMainForm::MinBtnClick() {
    if (MainForm)
        MainForm->showMinimized();
}

} // namespace shell
