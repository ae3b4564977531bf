// Windows: the launcher on the player's desktop is a shortcut (.lnk) made by the shell.
#include "shell/desktop/DesktopIntegration.h"

#include "platform/ShellLink.h"

#include <QDir>
#include <QStandardPaths>

namespace shell {

DesktopPlaces DesktopPlaces::ForUser() {
    return {QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation),
            QStandardPaths::writableLocation(QStandardPaths::DesktopLocation)};
}

namespace {
// The shortcut's file name: characters Windows does not allow in a name (separators among
// them, so the name cannot lead out of the desktop) become "_".
QString ShortcutFileName(const QString& name) {
    QString fileName = name;
    for (QChar& c : fileName)
        if (c.unicode() < 0x20 || QStringLiteral("\\/:*?\"<>|").contains(c))
            c = QLatin1Char('_');
    return fileName + QStringLiteral(".lnk");
}
} // namespace

// The shortcut shows the executable's own icon (its first icon resource); the menu entry and
// the icon theme are Linux's, and the window class is X11's.
bool InstallDesktopIntegration(const DesktopPlaces& places, const QString&, const QString& target,
                               const QString& name, const QString& workingDirectory,
                               const QString& description, const QImage&, const QString&) {
    if (places.desktop.isEmpty())
        return false;
    platform::ShellLink link;
    link.target = QDir::toNativeSeparators(target);
    link.workingDirectory = QDir::toNativeSeparators(workingDirectory);
    link.description = description;
    link.iconPath = link.target;
    QString error;
    const QString path = QDir(places.desktop).filePath(ShortcutFileName(name));
    if (platform::WriteShellLink(path, link, &error) != platform::ShellLinkUpdate::Failed)
        return true;
    qWarning("launcher: cannot write the shortcut %s: %s", qPrintable(path), qPrintable(error));
    return false;
}

} // namespace shell
