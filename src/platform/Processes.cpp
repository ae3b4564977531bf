/*
 * Starts detached programs and tells whether a file is part of the running process. StartDetached
 * makes the program executable if need be and hands over to StartDetachedWith, which prefers a
 * starter installed through SetDetachedStarter and otherwise uses QProcess. IsLoadedModule
 * compares canonical paths with the executable and with the kernel's list of mappings.
 */
#include "platform/Processes.h"

#include "platform/Paths.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <mutex>

namespace platform {

namespace {
std::mutex gStarterMutex;
std::function<bool(const QString&, const QStringList&, const QString&)> gStarter;
} // namespace

void SetDetachedStarter(
    std::function<bool(const QString&, const QStringList&, const QString&)> starter) {
    std::lock_guard lock(gStarterMutex);
    gStarter = std::move(starter);
}

bool StartDetachedWith(const QString& program, const QStringList& arguments,
                       const QString& directory) {
    std::function<bool(const QString&, const QStringList&, const QString&)> starter;
    {
        std::lock_guard lock(gStarterMutex);
        // The copy lets the starter run without the lock, so it may call back into these
        // functions.
        starter = gStarter;
    }
    if (starter)
        return starter(program, arguments, directory);
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(directory);
    // With the null device on its three standard streams, the program doesn't share the launcher's
    // terminal or pipes.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    return process.startDetached();
}

bool StartDetached(const QString& program, const QString& directory) {
    QFile file(program);
    const auto permissions = file.permissions();
    // The execute bits are added to the existing ones. The result is not checked, as a program
    // that still can't run makes the start itself fail.
    if (file.exists() && !(permissions & QFile::ExeUser))
        file.setPermissions(permissions | QFile::ExeUser | QFile::ExeGroup | QFile::ExeOther);
    return StartDetachedWith(program, {}, directory);
}

bool IsLoadedModule(const QString& path) {
    // Resolves links and relative parts, since the kernel lists real paths. It is empty for a file
    // that doesn't exist.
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
        // In "7f00-7f10 r-xp 0 08:01 42 /usr/lib/x.so" the first slash begins the path. Anonymous
        // mappings have no slash and give -1.
        const auto slash = line.indexOf('/');
        if (slash >= 0 && QString::fromLocal8Bit(line.mid(slash)) == wanted)
            return true;
    }
    return false;
}

} // namespace platform
