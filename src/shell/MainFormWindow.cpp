// The window's own behaviour: painting, the region, dragging, moving together, close and
// minimise.
#include "platform/Exit.h"
#include "shell/DragMask.h"
#include "shell/MainForm.h"
#include "shell/WindowRegion.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

namespace shell {

QRegion TMainForm::BuildRegion() const {
    std::vector<RegionControl> visible;
    // isHidden() is true only for a control hidden itself, so controls count even while the whole
    // window is not yet shown.
    for (QWidget* control : controls) {
        if (control == background || control->isHidden())
            continue;
        RegionControl entry{control->geometry(), {}};
        if (auto* button = qobject_cast<skin::TImgBtn*>(control))
            entry.picture = button->Picture();
        visible.push_back(entry);
    }
    return BuildWindowRegion(Panel1 ? Panel1->geometry() : QRect(), visible);
}

void TMainForm::paintEvent(QPaintEvent*) {
    if (role_ != Role::Shadow || shadowPicture.isNull())
        return;
    QPainter painter(this);
    // Source mode replaces the pixels, alpha included; blending would darken the shadow with
    // whatever was there before.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(0, 0, shadowPicture);
}

void TMainForm::mousePressEvent(QMouseEvent* event) {
    if (!isEnabled() || event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // The shadow drags from any point; the foreground only from its drag areas (the labels
    // and bars); elsewhere the press stays with the controls.
    const bool drag = role_ == Role::Shadow || IsDragArea(dragMask, event->position().toPoint());
    // moveEvent() reads dragHit to tell whether a foreground move came from a drag.
    if (role_ == Role::Shadow)
        dragHit = false;
    else
        dragHit = drag;
    // The window system does the dragging and the new positions come back through moveEvent().
    // Without a native window the press goes to the base class.
    if (drag && windowHandle()) {
        windowHandle()->startSystemMove();
        return;
    }
    QWidget::mousePressEvent(event);
}

void TMainForm::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    if (!isEnabled())
        return;
    if (role_ == Role::Foreground && !dragHit)
        return;
    TMainForm* other = role_ == Role::Shadow ? MainFormFG : MainForm;
    // The position check ends the echo: a shadow moved to (50, 40) moves the foreground there, and
    // a move event in return finds both positions equal and stops.
    if (other && other != this && other->pos() != pos())
        other->move(pos());
}

void TMainForm::CloseBtnClick() {
    platform::ExitProcess(0);
}

void TMainForm::MinBtnClick() {
    // Both forms go down together; either pointer is null until CreateMainForms() has made its
    // form.
    for (TMainForm* form : {MainForm, MainFormFG})
        if (form)
            form->showMinimized();
}

} // namespace shell
