/*
 * Replaces the launcher by renaming files: the running one moves aside, the new one takes the
 * target name, and the first rename is undone if the second fails. The file set aside is deleted
 * by a separate call, which the update run makes at its start.
 */
#include "update/run/LauncherSwap.h"

#include "platform/FileError.h"
#include "platform/FileOperations.h"
#include "update/core/LauncherStateNames.h"
#include "update/core/UpdateLog.h"

namespace update {

namespace {

bool Exists(const QString& path) {
    return platform::LookUpFile(path).has_value();
}

// Call it straight after the failed operation, since it reads the last error.
void LogFailure(const char* what, const QString& path) {
    qCWarning(lcUpdate).noquote() << "self-update: cannot" << what << path << "-"
                                  << platform::FileErrorText(platform::LastFileError());
}

} // namespace

bool SwapLauncher(const QString& running, const QString& incoming, const QString& target,
                  const QString& aside, QString* failedPath) {
    // A leftover from an earlier swap has to go first.
    if (Exists(aside) && !platform::RemoveFile(aside)) {
        LogFailure("remove", aside);
        *failedPath = aside;
        return false;
    }
    if (!platform::RenameOver(running, aside)) {
        LogFailure("rename aside", running);
        *failedPath = running;
        return false;
    }
    // The new file already has its final name, so moving the old one aside was enough.
    if (incoming == target)
        return true;
    if (platform::RenameOver(incoming, target))
        return true;
    // Logged before the restoring rename can change the last error.
    LogFailure("put in place", incoming);
    *failedPath = target;
    // The running launcher takes its name back, so that the player can start it again.
    if (!platform::RenameOver(aside, running))
        LogFailure("restore", running);
    return false;
}

void RemoveReplacedLauncher(const QString& directory) {
    const QString aside = directory + QLatin1String(kReplacedLauncherName);
    if (!Exists(aside))
        return;
    if (platform::RemoveFile(aside))
        qCInfo(lcUpdate).noquote() << "removed the replaced launcher" << aside;
    else
        LogFailure("remove the replaced launcher", aside);
}

} // namespace update
