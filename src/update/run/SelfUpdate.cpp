#include "update/run/SelfUpdate.h"

#include "platform/FileError.h"
#include "platform/FileOperations.h"
#include "platform/GuiThread.h"
#include "platform/MessageBox.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/WindowsProgram.h"
#include "update/core/LauncherStateNames.h"
#include "update/core/UpdateLog.h"
#include "update/manifest/ManifestPaths.h"
#include "update/run/LauncherSwap.h"
#include "update/sink/FileMD5.h"
#include "update/transport/DecodeTransfer.h"
#include "update/transport/Requests.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <curl/curl.h>

namespace update {

namespace {

QString Quote(const QString& text) {
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

SelfUpdateResult Fail(RunContext& run, const QString& text) {
    run.Fail(text);
    return SelfUpdateResult::Failed;
}

} // namespace

bool SafeSelfPath(const QString& path) {
    if (path.isEmpty() || !StaysInside(path) || path.contains(QLatin1Char('"')) ||
        path.contains(QLatin1Char('%')) || path.contains(QLatin1Char('\'')))
        return false;
    for (QChar c : path)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return false;
    return true;
}

QString SelfUpdateScript(const QString& name, const QString& path, qint64 pid, bool renameNew) {
    const QString target = path.contains(QLatin1Char('/')) ? path : QStringLiteral("./") + path;
    QString script = QStringLiteral("#!/bin/sh\n"
                                    "# Written by the launcher: replaces it with its new version.\n"
                                    "kill %1 2>/dev/null\n"
                                    "i=0\n"
                                    "while kill -0 %1 2>/dev/null && [ $i -lt 100 ]; do\n"
                                    "    sleep 0.1\n"
                                    "    i=$((i + 1))\n"
                                    "done\n")
                         .arg(pid);
    // One atomic rename puts the new launcher in place; nothing is deleted before it is there,
    // and when it fails nothing is started (the old launcher stays, no restart loop).
    if (renameNew)
        script += QStringLiteral("if mv -f %1 %2 && chmod +x %2; then\n")
                      .arg(Quote(path + QStringLiteral(".new")), Quote(path));
    else
        script +=
            QStringLiteral("if chmod +x %1 && rm -f %2; then\n").arg(Quote(path), Quote(name));
    script += QStringLiteral("    %1 </dev/null >/dev/null 2>&1 &\n"
                             "fi\n"
                             "rm -f 'update.sh'\n")
                  .arg(Quote(target));
    return script;
}

namespace {

// Fetches the new launcher through the sink (written as `path`.new beside the running one, or
// over `path` when it is another file); true when its stream ended and its MD5 matched.
SelfUpdateResult FetchNewLauncher(RunContext& run, const File& self) {
    run.pending.SetStatusId(TagWithPath(Message::Downloading))
        .SetStatusText(run.StatusText(Message::Downloading) + self.path)
        .Publish();
    run.downloadList = {self, File()};
    run.totalBytes = static_cast<std::uint64_t>(std::max<std::int64_t>(0, self.size));
    run.receivedBytes = 0;
    run.sampleBytes = 0;
    run.requestUrl = SingleFileUrl(run.settings.serverAddress, self.path);
    DecodeTransfer transfer(run, run.downloadList, 0);
    curl_easy_setopt(run.handle, CURLOPT_URL, run.requestUrl.constData());
    transfer.Attach(run.handle);
    run.sampleTime = std::chrono::steady_clock::now();
    const CURLcode result = curl_easy_perform(run.handle);
    transfer.Finish(run.handle, result);
    if (run.StopRequested()) {
        transfer.sink.Abandon();
        return SelfUpdateResult::Failed; // nobody waits for an answer
    }
    if (transfer.sink.state() == DecodingSink::State::EndOfList && !transfer.sink.hashMismatch())
        return SelfUpdateResult::Started;
    qCWarning(lcUpdate) << "self-update failed: the running launcher stays";
    transfer.sink.Abandon();
    if (transfer.faultShown() || transfer.sink.hashMismatch()) {
        run.FailShown();
        return SelfUpdateResult::Failed;
    }
    return Fail(run, self.path);
}

#ifdef _WIN32
// Windows: the running executable is renamed aside and the new one takes its name; it starts
// once this launcher has let go of its lock, and its run removes the old one.
SelfUpdateResult StartReplacement(RunContext& run, const QString& dir, const QString& name,
                                  const QString& path, bool renameNew) {
    const QString target = dir + path;
    const QString incoming = renameNew ? target + QStringLiteral(".new") : target;
    // On the disk before it takes the running one's place, and closed, so that it can start.
    if (!platform::SyncFileSystem(dir))
        qCWarning(lcUpdate) << "self-update: the new launcher's flush failed, error"
                            << platform::LastFileError();
    // A web root's launcher entry made for another system would leave the player without a
    // launcher that starts.
    if (!platform::IsWindowsProgram(incoming)) {
        qCWarning(lcUpdate).noquote()
            << "self-update:" << path << "is not a Windows program; the running launcher stays";
        platform::RemoveFile(incoming);
        return Fail(run, path);
    }
    QString failed;
    if (!SwapLauncher(dir + name, incoming, target, dir + QLatin1String(kReplacedLauncherName),
                      &failed))
        return Fail(run, failed);
    qCInfo(lcUpdate) << "the new launcher is in place and starts when this one has quit";
    platform::StartWhenEnded(target, dir);
    if (QCoreApplication* app = QCoreApplication::instance())
        platform::RunOnThreadOf(
            app, [] { QCoreApplication::quit(); }, false);
    return SelfUpdateResult::Started;
}
#else
// Writes update.sh beside the launcher, starts it and asks the application to quit.
SelfUpdateResult StartReplacement(RunContext& run, const QString& dir, const QString& name,
                                  const QString& path, bool renameNew) {
    const QString scriptPath = dir + QStringLiteral("update.sh");
    const QByteArray text =
        SelfUpdateScript(name, path, QCoreApplication::applicationPid(), renameNew).toUtf8();
    QSaveFile script(scriptPath);
    if (!script.open(QIODevice::WriteOnly) || script.write(text) < 0 || !script.commit())
        return Fail(run, scriptPath);
    qCInfo(lcUpdate) << "update.sh started; the launcher quits";
    platform::StartDetachedWith(QStringLiteral("/bin/sh"), {scriptPath}, dir);
    if (QCoreApplication* app = QCoreApplication::instance())
        platform::RunOnThreadOf(
            app, [] { QCoreApplication::quit(); }, false);
    return SelfUpdateResult::Started;
}

#endif

} // namespace

SelfUpdateResult UpdateSelf(RunContext& run, const File& self) {
    const QString executable = platform::ExecutablePath();
    Md5 own;
    if (FileMD5(executable, own) && own == self.hash)
        return SelfUpdateResult::Current;
    const QString name = QFileInfo(executable).fileName();
    // update.sh names the executable too: a name that would break its quoting is refused.
    if (!SafeSelfPath(self.path) || !SafeSelfPath(name))
        return Fail(run, self.path);
    qCInfo(lcUpdate).noquote() << "the launcher differs from" << self.path << ": self-update";

    const QString dir = platform::LauncherDirectory();
    const QString path = platform::ToPosixPath(self.path);
    const bool renameNew = self.path == name;
    // Only a copy that this run verified may be renamed over the launcher.
    if (renameNew)
        QFile::remove(dir + path + QStringLiteral(".new"));
    if (const SelfUpdateResult fetched = FetchNewLauncher(run, self);
        fetched != SelfUpdateResult::Started)
        return fetched;
    return StartReplacement(run, dir, name, path, renameNew);
}

} // namespace update
