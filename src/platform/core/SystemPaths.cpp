/*
 * Finds the running executable through /proc and the user's state directory through the
 * environment.
 */
#include "SystemPaths.h"

#include "platform/Paths.h"

#include <QDir>
#include <QFileInfo>

namespace platform {

QString SystemExecutablePath() {
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

QString StateDirectory() {
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // The XDG specification has relative values ignored, so they get the default just as an unset
    // one does.
    if (state.isEmpty() || QDir::isRelativePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state;
}

} // namespace platform
