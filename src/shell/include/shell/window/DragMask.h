#pragma once

#include <QImage>
#include <QRect>

#include <vector>

namespace shell {

// An 8-bit mask of `size`, black except white over `areas`: where a press drags the window.
QImage BuildDragMask(const QSize& size, const std::vector<QRect>& areas);

// Whether a press at `point` (window coordinates) falls on a drag area.
bool IsDragArea(const QImage& mask, const QPoint& point);

} // namespace shell
