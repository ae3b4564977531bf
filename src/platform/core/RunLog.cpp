#include "platform/RunLog.h"

#include "platform/LogText.h"

#include "platform/Paths.h"
#include "platform/ThreadSync.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <mutex>

namespace platform {

namespace {

platform::Mutex gLogMutex;
QtMessageHandler gPrevious = nullptr;
bool gMirror = false;
bool gInstalled = false;

void Rotate(const QString& path) {
    QFile::remove(path + QStringLiteral(".1"));
    QFile::rename(path, path + QStringLiteral(".1"));
}

void Append(const QByteArray& line) {
    const QString path = RunLogPath();
    QDir().mkpath(QFileInfo(path).path());
    if (QFileInfo(path).size() + line.size() > kRunLogLimit)
        Rotate(path);
    QFile file(path);
    if (file.open(QIODevice::Append))
        file.write(line);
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
    if (gInstalled)
        return;
    gInstalled = true;
    gPrevious = qInstallMessageHandler(&Handler);
}

bool RunLogVerbose() {
    std::lock_guard lock(gLogMutex);
    return gInstalled && gMirror;
}

} // namespace platform
