/*
 * Supplies the launcher's icon: the picture in the module's resources if it is there and decodes,
 * otherwise one drawn in code that depends on no resource.
 */
#include "shell/desktop/LauncherIcon.h"

#include "platform/ModuleResources.h"
#include "platform/Png.h"

#include <QPainter>
#include <QPainterPath>

namespace shell {

QImage LauncherIcon() {
    const auto data =
        platform::LoadModuleResource(platform::ResourceType::Picture, kIconResourceName);
    if (data) {
        const QImage icon = platform::DecodePng(*data);
        if (!icon.isNull())
            return icon;
    }
    return BuiltInIcon();
}

QImage BuiltInIcon() {
    // QPainter works best on premultiplied pixels; the finished icon is converted to plain ARGB32.
    QImage icon(256, 256, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    QPainter p(&icon);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath body;
    body.addRoundedRect(QRectF(16, 16, 224, 224), 44, 44);
    p.fillPath(body, QColor(34, 38, 52));
    // The 10-wide pen is centred on the body's edge, so the outline spans 11 to 245 and stays
    // inside the 256 pixels.
    p.setPen(QPen(QColor(214, 172, 92), 10));
    p.drawPath(body);
    // A play triangle: no font needed.
    QPainterPath play;
    play.moveTo(100, 76);
    play.lineTo(184, 128);
    play.lineTo(100, 180);
    play.closeSubpath();
    p.fillPath(play, QColor(248, 222, 150));
    p.end();
    return icon.convertToFormat(QImage::Format_ARGB32);
}

} // namespace shell
