#include "platform/RunLog.h"

#include "platform/LogText.h"

#include "platform/FileHandle.h"
#include "platform/Paths.h"
#include "platform/ThreadSync.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cstdint>
#include <mutex>
#include <optional>

namespace platform {

namespace {

platform::Mutex gLogMutex;
QtMessageHandler gPrevious = nullptr;
bool gMirror = false;
bool gInstalled = false;

void Rotate(const QString& path) {
    // One old log is kept. It is removed first because QFile::rename does not overwrite an
    // existing file.
    QFile::remove(path + QStringLiteral(".1"));
    QFile::rename(path, path + QStringLiteral(".1"));
}

// The log stays open between lines (an open and a close each cost more than the line, most of
// all on Windows); it is opened anew when its path changes, when it is gone from under it (a
// look-up is cheaper than an open) and after a rotation.
struct OpenLog {
    QString path;
    FileHandle file;
};

// Under gLogMutex.
OpenLog& TheLog() {
    static OpenLog* log = new OpenLog; // never destroyed: threads may log while the process ends
    return *log;
}

void Append(const QByteArray& line) {
    OpenLog& log = TheLog();
    const QString path = RunLogPath();
    if (!log.file || log.path != path || !QFileInfo::exists(path)) {
        log.file = FileHandle();
        log.path = path;
        QDir().mkpath(QFileInfo(path).path());
        log.file = FileHandle::OpenForAppending(path);
    }
    const std::optional<std::int64_t> size = log.file ? log.file.Size() : std::nullopt;
    if (size && *size + line.size() > kRunLogLimit) {
        log.file = FileHandle(); // closed before its name changes (Windows)
        Rotate(path);
        log.file = FileHandle::OpenForAppending(path);
    }
    if (log.file)
        log.file.WriteAll(line.constData(), std::size_t(line.size()));
}

const char* TypeName(QtMsgType type) {
    switch (type) {
    case QtDebugMsg:
        return "debug";
    case QtInfoMsg:
        return "info";
    case QtWarningMsg:
        return "warning";
    case QtCriticalMsg:
        return "critical";
    case QtFatalMsg:
        return "fatal";
    }
    return "?";
}

void Handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const QLatin1String category(context.category ? context.category : "default");
    // Debug messages reach the file only from categories starting with "launcher."; other types
    // are written whatever their category.
    if (category.startsWith(QLatin1String("launcher.")) || type != QtDebugMsg) {
        const QByteArray text = ' ' + QByteArray(category.data(), category.size()) + ' ' +
                                TypeName(type) + ": " + LogText(message).toUtf8() + '\n';
        // The time under the lock too: reading the local time zone is libc's business, guarded
        // by a lock the thread sanitizer cannot see, so threads logging at once take turns here.
        std::lock_guard lock(gLogMutex);
        Append(QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toUtf8() + text);
    }
    QtMessageHandler previous;
    bool mirror;
    {
        // The settings are copied so that the previous handler runs without the lock. The mirror
        // gets messages the filter above left out of the file as well.
        std::lock_guard lock(gLogMutex);
        previous = gPrevious;
        mirror = gMirror;
    }
    if (mirror && previous)
        previous(type, context, LogText(message));
}

} // namespace

QString RunLogPath() {
    return platform::StateDirectory() + QStringLiteral("/moravel-launcher/run.log");
}

void InstallRunLog(bool mirrorToStderr) {
    std::lock_guard lock(gLogMutex);
    gMirror = mirrorToStderr;
    // A repeated call changes only the mirror setting; installing again would make gPrevious point
    // to Handler itself, which would then call itself without end.
    if (gInstalled)
        return;
    gInstalled = true;
    // The lock is still held, so a message arriving from another thread right after the switch
    // waits until gPrevious is set.
    gPrevious = qInstallMessageHandler(&Handler);
}

bool RunLogVerbose() {
    std::lock_guard lock(gLogMutex);
    return gInstalled && gMirror;
}

} // namespace platform
