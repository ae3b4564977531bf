/*
 * Replaces the running launcher with the server's copy. UpdateSelf compares hashes, downloads and
 * decodes the new executable through the downloader thread's state, then writes update.sh, starts
 * it detached and asks the application to quit. The script does the swap from outside, once this
 * process has gone. The result is 0 when nothing had to be done, 1 when the script was started and
 * -1 after a failure was shown.
 */
#include "update/SelfUpdate.h"

#include "platform/MessageBox.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "update/DownloadOutdated.h"
#include "update/DownloaderThread.h"
#include "update/FileMD5.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <curl/curl.h>
#include <unistd.h>

namespace update {

namespace {

// The shell expands nothing between single quotes, but the text must not contain one itself;
// SafeSelfPath refuses such names.
QString Quote(const QString& text) {
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

int Fail(TDownloaderThread& t, const QString& text) {
    t.decode.Abandon();
    t.pending.SetStatusId(3);
    platform::ShowMessage(text, QStringLiteral("Unable to download..."),
                          platform::MessageIcon::Error);
    t.pending.SetStatusText(t.StatusText(3)).Publish();
    return -1;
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
    // The shell looks up a bare name in PATH, so `launcher` becomes `./launcher`; a path with a
    // slash is used as it is.
    const QString target = path.contains(QLatin1Char('/')) ? path : QStringLiteral("./") + path;
    // `kill -0` sends no signal and just tests whether the process exists. The loop gives it 100
    // rounds of 0.1 s, about 10 seconds, before the old executable is removed. The names are
    // relative, so the script has to run in the launcher's directory.
    QString script = QStringLiteral("#!/bin/sh\n"
                                    "# Written by the launcher: replaces it with its new version.\n"
                                    "kill %1 2>/dev/null\n"
                                    "i=0\n"
                                    "while kill -0 %1 2>/dev/null && [ $i -lt 100 ]; do\n"
                                    "    sleep 0.1\n"
                                    "    i=$((i + 1))\n"
                                    "done\n"
                                    "rm -f %2\n")
                         .arg(pid)
                         .arg(Quote(name));
    if (renameNew)
        script +=
            QStringLiteral("mv -f %1 %2\n").arg(Quote(path + QStringLiteral(".new")), Quote(path));
    script += QStringLiteral("chmod +x %1\n"
                             "%2 </dev/null >/dev/null 2>&1 &\n"
                             "rm -f 'update.sh'\n")
                  .arg(Quote(path), Quote(target));
    return script;
}

int UpdateSelf(TDownloaderThread& t, const File& self) {
    const QString executable = platform::ExecutablePath();
    Md5 own;
    // An executable that cannot be hashed counts as outdated, and the update goes ahead.
    if (FileMD5(executable, own) && own == self.hash)
        return 0;
    const QString name = QFileInfo(executable).fileName();
    // update.sh names the executable too: a name that would break its quoting is refused.
    if (!SafeSelfPath(self.path) || !SafeSelfPath(name))
        return Fail(t, self.path);

    t.pending.SetStatusId(-4).SetStatusText(t.StatusText(4) + self.path).Publish();
    // The empty second entry keeps index 1 valid when currentEntry has moved past the file; the
    // error path after the transfer clamps to it.
    t.downloadList = {self, File()};
    t.decode.currentEntry = 0;
    t.decode.failed = false;
    // A negative size becomes 0, as it would wrap to a huge unsigned total.
    t.totalBytes = static_cast<std::uint64_t>(std::max<std::int64_t>(0, self.size));
    t.receivedBytes = 0;

    // curl_easy_escape encodes the slashes too: `bin\app` becomes `bin/app.bz2` and is requested
    // as `bin%2Fapp.bz2`.
    QString slashed = self.path;
    slashed.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QByteArray local = (slashed + QStringLiteral(".bz2")).toLocal8Bit();
    char* escaped =
        curl_easy_escape(t.transferHandle, local.constData(), static_cast<int>(local.size()));
    t.requestUrl = t.settings.serverAddress.toLocal8Bit() + QByteArray(escaped);
    curl_free(escaped);
    curl_easy_setopt(t.transferHandle, CURLOPT_URL, t.requestUrl.constData());
    curl_easy_setopt(t.transferHandle, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(t.transferHandle, CURLOPT_WRITEFUNCTION, &DecodeWriteCallback);
    t.sampleTime = std::chrono::steady_clock::now();
    const CURLcode result = curl_easy_perform(t.transferHandle);
    if (result != CURLE_OK)
        return Fail(t, t.downloadList[std::min<std::size_t>(t.decode.currentEntry, 1)].path);
    // curl can report success for data that did not decode, so the decoder's own flag is checked
    // as well.
    if (t.decode.failed)
        return Fail(t, self.path);

    const QString dir = platform::LauncherDirectory();
    const QString path = platform::ToPosixPath(self.path);
    const bool renameNew = QFile::exists(dir + path + QStringLiteral(".new"));
    const QString scriptPath = dir + QStringLiteral("update.sh");
    // QSaveFile puts the file in place on commit, so the shell does not meet a half-written
    // script.
    QSaveFile script(scriptPath);
    if (!script.open(QIODevice::WriteOnly) ||
        script.write(SelfUpdateScript(name, path, ::getpid(), renameNew).toUtf8()) < 0 ||
        !script.commit())
        return Fail(t, scriptPath);
    platform::StartDetachedWith(QStringLiteral("/bin/sh"), {scriptPath}, dir);
    // Queued, so quit runs in the application's own thread and this function can return first.
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
    return 1;
}

} // namespace update
