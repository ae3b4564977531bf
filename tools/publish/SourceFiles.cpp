/*
 * Two independent checks on a candidate file, each answering with a reason to show the operator,
 * or an empty string when it has no objection. The first asks the file system; the second judges
 * the text of the relative path alone.
 */
#include "SourceFiles.h"

#include "update/core/LauncherStateNames.h"

#include <QFile>
#include <QFileInfo>

namespace publish {

QString UnusableReason(const QString& path) {
    const QFileInfo info(path);
    // Goes first: exists() follows the link, and isFile() below is also false for a dangling link,
    // which would then be called a FIFO or device.
    if (info.isSymLink() && !info.exists())
        return QStringLiteral("a symbolic link to %1, which does not exist")
            .arg(info.symLinkTarget());
    if (!info.isFile())
        return QStringLiteral("not a regular file (a FIFO, socket or device)");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot be read: %1").arg(file.errorString());
    return {};
}

QString LauncherStateReason(const QString& relative) {
    if (relative.endsWith(QLatin1String(update::kPartSuffix)))
        return QStringLiteral("a download the launcher has not finished");
    if (relative.section(QLatin1Char('/'), 0, 0) == QLatin1String(update::kKeptDirectory))
        return QStringLiteral("bytes the launcher keeps of a cut download");
    // Depth matters from here on: "update.sh" is matched only at the top, so "bin/update.sh"
    // passes, while "bin/data.dat" is caught.
    const QString name = QFileInfo(relative).fileName();
    const bool top = !relative.contains(QLatin1Char('/'));
    if (top && (name == QLatin1String(".launcher.lock") || name == QLatin1String("update.sh") ||
                name == QLatin1String("launcher.new")))
        return QStringLiteral("the launcher's own file in a player's game directory");
    if (name == QLatin1String("data.dat") || name == QLatin1String(update::kReleaseFileName) ||
        name == QLatin1String(update::kChunkIndexFileName) ||
        name == QLatin1String(update::kKeptManifestName))
        return QStringLiteral("the launcher's record of what a player installed");
    return {};
}

} // namespace publish
