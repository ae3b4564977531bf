/*
 * Installs the launcher for one user of a Linux desktop: PNG icons in the hicolor theme, an entry
 * for the applications menu and another on the desktop. The steps are independent, so one failed
 * write does not stop the rest, and the result is true only if none failed.
 */
#include "shell/desktop/DesktopIntegration.h"

#include "platform/DesktopEntry.h"

#include <QBuffer>
#include <QDir>
#include <QStandardPaths>

namespace shell {

DesktopPlaces DesktopPlaces::ForUser() {
    return {QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation),
            QStandardPaths::writableLocation(QStandardPaths::DesktopLocation)};
}

namespace {
// A null image cannot be saved and gives empty bytes.
QByteArray PngBytes(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}
} // namespace

bool InstallDesktopIntegration(const DesktopPlaces& places, const QString& id,
                               const QString& target, const QString& name,
                               const QString& workingDirectory, const QString& description,
                               const QImage& icon, const QString& windowClass) {
    using platform::FileUpdate;
    bool ok = true;
    const QDir data(places.dataHome);
    for (int size : kIconSizes) {
        // The proportions are kept, so a picture that is not square falls short on one side:
        // 200x100 scaled for 48 becomes 48x24.
        const QImage scaled =
            icon.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        // The first arg() fills both %1 marks: size 48 with id "app" gives
        // icons/hicolor/48x48/apps/app.png.
        const QString path =
            data.filePath(QStringLiteral("icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(id));
        ok &= platform::WriteIfChanged(path, PngBytes(scaled)) != FileUpdate::Failed;
    }
    const platform::DesktopEntry entry{target,      name, workingDirectory,
                                       description, id,   windowClass};
    ok &= platform::WriteDesktopEntry(data.filePath(QStringLiteral("applications")),
                                      id + QStringLiteral(".desktop"), entry,
                                      false) != FileUpdate::Failed;
    // The same entry again, but this file is named after the displayed name instead of the id.
    ok &= platform::WriteDesktopEntry(places.desktop, platform::DesktopFileName(name), entry,
                                      true) != FileUpdate::Failed;
    return ok;
}

} // namespace shell
