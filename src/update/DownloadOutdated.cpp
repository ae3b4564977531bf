#include "update/DownloadOutdated.h"

#include "platform/Assert.h"
#include "platform/MessageBox.h"
#include "platform/Paths.h"
#include "update/DecodeTransfer.h"
#include "update/DownloaderThread.h"
#include "update/RunOrder.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <bzlib.h>
#include <curl/curl.h>

#include <cerrno>
#include <set>
#include <sys/stat.h>

namespace update {

namespace {

const QString kUnableCaption = QStringLiteral("Unable to download...");

bool Fail(TDownloaderThread& t, const QString& text) {
    t.decode.Abandon();
    t.pending.SetStatusId(3);
    platform::ShowMessage(text, kUnableCaption, platform::MessageIcon::Error);
    t.pending.SetStatusText(t.StatusText(3)).Publish();
    return false;
}

// The failure was shown already (its own box): only the status line says so.
bool FailShown(TDownloaderThread& t) {
    t.decode.Abandon();
    t.pending.SetStatusId(3).SetStatusText(t.StatusText(3)).Publish();
    return false;
}

bool Succeed(TDownloaderThread& t, int message) {
    t.pending.SetStatusId(message).SetStatusText(t.StatusText(message)).Publish();
    return true;
}

} // namespace

bool StaysInside(const QString& path) {
    if (path.startsWith(QLatin1Char('\\')) || path.startsWith(QLatin1Char('/')) ||
        path.contains(QLatin1Char(':')))
        return false;
    for (const QString& part : path.split(QRegularExpression(QStringLiteral("[\\\\/]"))))
        if (part == QLatin1String(".."))
            return false;
    return true;
}

bool CreateDirectories(const std::vector<File>& list) {
    std::set<QString> directories; // ordinal order: every directory after its parent
    for (const File& entry : list) {
        const QString dir = entry.path.left(entry.path.lastIndexOf(QLatin1Char('\\')) + 1);
        for (qsizetype i = dir.indexOf(QLatin1Char('\\')); i >= 0;
             i = dir.indexOf(QLatin1Char('\\'), i + 1))
            directories.insert(dir.left(i));
    }
    for (const QString& dir : directories) {
        const QByteArray posix = QFile::encodeName(platform::ToPosixPath(dir));
        struct stat info;
        if (::stat(posix.constData(), &info) == 0)
            continue;
        if (::mkdir(posix.constData(), 0755) != 0) {
            platform::ShowMessage(dir, QString::number(errno), platform::MessageIcon::None);
            return false;
        }
    }
    return true;
}

QByteArray CompressBz2(const QByteArray& source, int blockSize100k, int verbosity, int workFactor) {
    QByteArray dest(static_cast<qsizetype>(source.size() * 1.01 + 1) + 600, Qt::Uninitialized);
    auto destLen = static_cast<unsigned>(dest.size());
    const int result = BZ2_bzBuffToBuffCompress(
        dest.data(), &destLen, const_cast<char*>(source.constData()),
        static_cast<unsigned>(source.size()), blockSize100k, verbosity, workFactor);
    LAUNCHER_ASSERT(result == BZ_OK, "Units\\DownloaderThread", 55);
    dest.truncate(destLen);
    return dest;
}

QByteArray SingleFileUrl(const QString& base, const QString& path) {
    QString slashed = path;
    slashed.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QByteArray utf8 = slashed.toUtf8();
    char* escaped = curl_easy_escape(nullptr, utf8.constData(), static_cast<int>(utf8.size()));
    QByteArray url = base.toLocal8Bit() + QByteArray(escaped) + ".bz2";
    curl_free(escaped);
    url.replace("%2F", "/");
    return url;
}

QByteArray BatchBody(const QByteArray& listText) {
    const QByteArray compressed = CompressBz2(listText, 9, 0, 0);
    char* escaped =
        curl_easy_escape(nullptr, compressed.constData(), static_cast<int>(compressed.size()));
    QByteArray body = "files=" + QByteArray(escaped);
    curl_free(escaped);
    return body;
}

bool DownloadOutdated(TDownloaderThread& t, std::vector<File>& list) {
    for (const File& entry : list)
        if (!entry.path.isEmpty() && !StaysInside(entry.path))
            return Fail(t, entry.path);
    // A run that was interrupted may have left unfinished files behind.
    for (const File& entry : list)
        if (!entry.path.isEmpty())
            QFile::remove(platform::ToPosixPath(entry.path) + QLatin1String(kPartSuffix));
    if (!CreateDirectories(list))
        return FailShown(t);
    if (list.empty())
        return Succeed(t, 7);

    const QString gameDir =
        platform::LauncherDirectory() +
        platform::ToPosixPath(platform::DirectoryPart(t.settings.gameExecutable));
    if (!QDir().mkpath(gameDir))
        platform::ShowMessage(QStringLiteral("Nie utworzono dla run_custom"), QString(),
                              platform::MessageIcon::Error);
    t.pending.Call(
        [](StatusView& view) { view.SetTaskbarState(StatusView::TaskbarState::Normal); });

    DecodeState& d = t.decode;
    d.currentEntry = 0;
    d.failed = false;
    t.receivedBytes = 0;
    t.pending.SetTotalPosition(0).SetTotalMax(static_cast<std::int64_t>(t.totalBytes)).Publish();
    t.sampleTime = std::chrono::steady_clock::now();

    auto finish = [&] {
        // A file that failed its hash fails the phase, though the others were fetched.
        if (d.failed)
            return FailShown(t);
        return Succeed(t, 6);
    };

    // Large entries, one request each.
    while (list[d.currentEntry].size > kSingleRequestThreshold) {
        const File& entry = list[d.currentEntry];
        CURL* handle = curl_easy_init();
        if (!handle)
            return Fail(t, entry.path);
        t.requestUrl = SingleFileUrl(t.settings.serverAddress, entry.path);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &DecodeWriteCallback);
        curl_easy_setopt(handle, CURLOPT_URL, t.requestUrl.constData());
        const CURLcode result = curl_easy_perform(handle);
        curl_easy_cleanup(handle);
        if (result != CURLE_OK)
            return Fail(t, entry.path);
    }
    if (list[d.currentEntry].size == 0)
        return finish();

    // The rest in batches through download.php.
    t.requestUrl = (t.settings.serverAddress + QStringLiteral("download.php")).toLocal8Bit();
    curl_easy_reset(t.transferHandle);
    curl_easy_setopt(t.transferHandle, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(t.transferHandle, CURLOPT_WRITEFUNCTION, &DecodeWriteCallback);
    curl_easy_setopt(t.transferHandle, CURLOPT_POST, 1L);
    curl_easy_setopt(t.transferHandle, CURLOPT_URL, t.requestUrl.constData());
    QString retried;
    QByteArray listText;
    std::uint32_t sum = 0;
    std::size_t i = d.currentEntry;
    for (;;) {
        if (i >= list.size() - 1)
            return finish();
        sum += static_cast<std::uint32_t>(list[i].size);
        if (!listText.isEmpty())
            listText += '*';
        listText += list[i].path.toUtf8() + ".bz2";
        if (sum <= kBatchLimit && i + 1 < list.size() - 1) {
            ++i;
            continue;
        }
        const QByteArray body = BatchBody(listText);
        curl_easy_setopt(t.transferHandle, CURLOPT_POSTFIELDS, body.constData());
        const CURLcode result = curl_easy_perform(t.transferHandle);
        listText.clear();
        sum = 0;
        if (result == CURLE_OK) {
            ++i;
            continue;
        }
        const QString& current = list[d.currentEntry].path;
        if (d.decodeResult == BZ_DATA_ERROR_MAGIC && current != retried) {
            retried = current; // once more, from the entry that failed
            i = d.currentEntry;
            continue;
        }
        break;
    }

    QString message = d.serverMessage;
    if (message.left(7) == QLatin1String("Missing"))
        message = message.mid(8, message.size() - 8 - 4);
    return Fail(t, message + QLatin1Char('\n') + t.StatusText(12));
}

} // namespace update
