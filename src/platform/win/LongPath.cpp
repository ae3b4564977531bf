#include "LongPath.h"

#include <QDir>

namespace platform {

std::wstring LongPath(const QString& path) {
    if (path.startsWith(QLatin1String("\\\\?\\")) || path.startsWith(QLatin1String("\\\\.\\")))
        return path.toStdWString();
    // Made absolute and cleaned here: the system does neither for a prefixed path.
    QString full =
        QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().filePath(path));
    full.replace(QLatin1Char('/'), QLatin1Char('\\'));
    if (full.startsWith(QLatin1String("\\\\")))
        return (QLatin1String("\\\\?\\UNC\\") + full.mid(2)).toStdWString();
    return (QLatin1String("\\\\?\\") + full).toStdWString();
}

} // namespace platform
