/*
 * Starts programs detached from the launcher, either through a starter that was set or through
 * QProcess with all three standard streams on the null device. One program can also be put aside
 * with StartWhenEnded, for a later StartWaitingProgram to start. One mutex guards the starter and
 * the waiting program, and it is released before anything is started.
 */
#include "platform/Processes.h"
#include "platform/ThreadSync.h"

#include <QFile>
#include <QProcess>

#include <mutex>
#include <utility>

namespace platform {

namespace {
platform::Mutex gStarterMutex;
std::function<bool(const QString&, const QStringList&, const QString&)> gStarter;
QString gWaitingProgram;
QString gWaitingDirectory;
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
        starter = gStarter;
    }
    if (starter)
        return starter(program, arguments, directory);
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(directory);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    return process.startDetached();
}

bool StartDetached(const QString& program, const QString& directory) {
    QFile file(program);
    const auto permissions = file.permissions();
    // Without the owner's execute bit the start would fail, so the bits are added for all: 0644
    // becomes 0755.
    if (file.exists() && !(permissions & QFile::ExeUser))
        file.setPermissions(permissions | QFile::ExeUser | QFile::ExeGroup | QFile::ExeOther);
    return StartDetachedWith(program, {}, directory);
}

void StartWhenEnded(const QString& program, const QString& directory) {
    std::lock_guard lock(gStarterMutex);
    // There is one slot: a second call replaces the program put aside before.
    gWaitingProgram = program;
    gWaitingDirectory = directory;
}

bool StartWaitingProgram() {
    QString program, directory;
    {
        std::lock_guard lock(gStarterMutex);
        // Taken and cleared under the lock, so that two callers cannot both start it. The start
        // has to wait for the unlock, because StartDetachedWith takes the same mutex.
        program = std::exchange(gWaitingProgram, QString());
        directory = std::exchange(gWaitingDirectory, QString());
    }
    // Having nothing to start counts as success.
    return program.isEmpty() || StartDetached(program, directory);
}

} // namespace platform
