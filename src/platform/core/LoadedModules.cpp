#include "platform/Processes.h"

#include "platform/Paths.h"

#include <QFile>
#include <QFileInfo>

namespace platform {

bool IsLoadedModule(const QString& path) {
    const QString wanted = QFileInfo(path).canonicalFilePath();
    if (wanted.isEmpty())
        return false;
    if (QFileInfo(ExecutablePath()).canonicalFilePath() == wanted)
        return true;
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    // Each mapping line ends with the mapped file's path, after the fifth field.
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const auto slash = line.indexOf('/');
        if (slash >= 0 && QString::fromLocal8Bit(line.mid(slash)) == wanted)
            return true;
    }
    return false;
}

} // namespace platform
