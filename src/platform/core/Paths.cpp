/*
 * Finds the launcher's executable and folder, and cuts or converts path strings.
 */
#include "platform/Paths.h"

#include "platform/ModuleResources.h"

#include "SystemPaths.h"
#include "platform/ThreadSync.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <mutex>

namespace platform {

namespace {
platform::Mutex gPathMutex;
QString gTestPath;
} // namespace

QString ExecutablePath() {
    {
        std::lock_guard lock(gPathMutex);
        if (!gTestPath.isEmpty())
            return gTestPath;
    }
    // Qt can name the executable only once the application object exists; earlier callers get the
    // system's answer.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    return SystemExecutablePath();
}

void SetExecutablePathForTesting(const QString& path) {
    {
        std::lock_guard lock(gPathMutex);
        gTestPath = path;
    }
    // Must follow the unlock: a resource request holds the module mutex while it calls
    // ExecutablePath, so resetting under gPathMutex could deadlock.
    ResetModuleResources();
}

QString LauncherDirectory() {
    return QFileInfo(ExecutablePath()).absolutePath() + QLatin1Char('/');
}

// Keeps the last backslash or colon: "C:\a\b.txt" gives "C:\a\" and "C:b.txt" gives "C:". A
// forward slash does not count.
QString DirectoryPart(const QString& path) {
    const auto cut =
        std::max(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char(':')));
    return cut < 0 ? QString() : path.left(cut + 1);
}

QString ToPosixPath(const QString& path) {
    QString result = path;
    result.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return result;
}

} // namespace platform
