/*
 * Paints the drag areas white on a black mask, so a hit test reads one byte; points outside the
 * mask never hit.
 */
#include "shell/window/DragMask.h"

#include <QPainter>

namespace shell {

QImage BuildDragMask(const QSize& size, const std::vector<QRect>& areas) {
    QImage mask(size, QImage::Format_Grayscale8);
    mask.fill(0);
    QPainter painter(&mask);
    for (const QRect& area : areas)
        painter.fillRect(area, Qt::white);
    return mask;
}

bool IsDragArea(const QImage& mask, const QPoint& point) {
    return mask.valid(point) && mask.constScanLine(point.y())[point.x()] != 0;
}

} // namespace shell
