/*
 * Fetches the listed files and reports how the phase ended. DownloadOutdated first checks the
 * paths, removes leftovers and creates directories, then requests large entries one at a time and
 * the rest in batches. A single DecodeTransfer runs through both stages; its sink keeps the entry
 * that decoding stands at, and requests are built from there. After a request Judge decides
 * whether to go on, retry or fail. A non-empty list must end with a terminator entry, which the
 * batches leave out.
 */
#include "update/DownloadOutdated.h"

#include "platform/Assert.h"
#include "platform/MessageBox.h"
#include "platform/Paths.h"
#include "update/DecodeTransfer.h"
#include "update/RunLog.h"
#include "update/RunOrder.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <bzlib.h>
#include <curl/curl.h>

#include <cerrno>
#include <cstdint>
#include <set>
#include <sys/stat.h>

namespace update {

namespace {

bool Succeed(RunContext& run, Message message) {
    run.pending.SetStatusId(TagOf(message)).SetStatusText(run.StatusText(message)).Publish();
    return true;
}

// Whether a curl result means the server is out of reach or too slow: no retry then.
bool Unreachable(int result) {
    return result == CURLE_OPERATION_TIMEDOUT || result == CURLE_COULDNT_CONNECT ||
           result == CURLE_COULDNT_RESOLVE_HOST;
}

// The box of a phase that ended without its files: the fault's own box when it had one,
// otherwise the server's text (when printable) or the entry's path.
bool FailPhase(RunContext& run, DecodeTransfer& transfer) {
    transfer.sink.Abandon();
    if (transfer.faultShown())
        return run.FailShown();
    const DecodingSink& sink = transfer.sink;
    if (sink.state() == DecodingSink::State::TextAnswer) {
        QString message = PrintableAnswer(sink.textAnswer());
        if (message.left(7) == QLatin1String("Missing"))
            message = message.mid(8, message.size() - 8 - 4);
        return run.Fail(message + QLatin1Char('\n') + run.StatusText(Message::CaseSensitive));
    }
    return run.Fail(sink.entry().path);
}

// One request's outcome for the download loop.
enum class Next { Continue, Retry, Fail };

// After a request that should have delivered entries up to `expectedEnd`: carry on, retry
// once from the entry decoding stands at, or fail.
Next Judge(DecodeTransfer& transfer, int curlResult, std::size_t expectedEnd,
           std::size_t& retriedEntry) {
    using State = DecodingSink::State;
    DecodingSink& sink = transfer.sink;
    if (sink.state() == State::EndOfList)
        return Next::Continue;
    if (transfer.httpStatus() >= 400 || transfer.faultShown())
        return Next::Fail;
    const bool incomplete =
        sink.state() == State::TextAnswer ||
        (sink.state() == State::Failed && sink.fault() == DecodingSink::Fault::Cut) ||
        (sink.state() == State::Decoding && sink.currentEntry() < expectedEnd);
    if (!incomplete)
        return curlResult == CURLE_OK ? Next::Continue : Next::Fail;
    // An entry is retried once. If a batch of entries 4 to 9 breaks at 6, 6 is remembered and
    // asked for again; a second break at 6 fails, but one at 7 gets its own retry.
    if (Unreachable(curlResult) || retriedEntry == sink.currentEntry())
        return Next::Fail;
    retriedEntry = sink.currentEntry(); // once more, from the entry that failed
    sink.Restart();
    return Next::Retry;
}

} // namespace

bool StaysInside(const QString& path) {
    if (path.startsWith(QLatin1Char('\\')) || path.startsWith(QLatin1Char('/')) ||
        path.contains(QLatin1Char(':')))
        return false;
    // Only a whole part counts: "a\..\b" is refused, "a..b\c" is not. Both kinds of slash split
    // the path.
    for (const QString& part : path.split(QRegularExpression(QStringLiteral("[\\\\/]"))))
        if (part == QLatin1String(".."))
            return false;
    return true;
}

bool CreateDirectories(const std::vector<File>& list) {
    std::set<QString> directories; // ordinal order: every directory after its parent
    for (const File& entry : list) {
        // "a\b\c.dat" gives "a\b\", from which "a" and "a\b" are inserted. Without a backslash
        // lastIndexOf returns -1, so the string is empty and adds nothing.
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
        // mkdir creates one level only, so this relies on the set's order: "a" sorts before "a\b".
        if (::mkdir(posix.constData(), 0755) != 0) {
            platform::ShowMessage(dir, QString::number(errno), platform::MessageIcon::None);
            return false;
        }
    }
    return true;
}

QByteArray CompressBz2(const QByteArray& source, int blockSize100k, int verbosity, int workFactor) {
    // Room for the worst case libbz2 names, 1% more than the source plus 600 bytes; the extra 1
    // covers the fraction the cast drops. A source of 1,000 bytes gets 1,611.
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
    // curl escapes the slashes too, so they are put back: "data\my map.pak" ends as
    // "data/my%20map.pak.bz2". A "%2F" within the path itself has become "%252F" by now and is not
    // matched.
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

bool DownloadOutdated(RunContext& run, std::vector<File>& list) {
    // The whole list is checked before anything is deleted or created, so one refused path leaves
    // the disk as it was. An empty path is the terminator.
    for (const File& entry : list)
        if (!entry.path.isEmpty() && !StaysInside(entry.path))
            return run.Fail(entry.path);
    // A run that was interrupted may have left unfinished files behind.
    for (const File& entry : list)
        if (!entry.path.isEmpty())
            QFile::remove(platform::ToPosixPath(entry.path) + QLatin1String(kPartSuffix));
    if (!CreateDirectories(list))
        return run.FailShown();
    if (list.empty())
        return Succeed(run, Message::UpToDate);

    const QString gameDir =
        platform::LauncherDirectory() +
        platform::ToPosixPath(platform::DirectoryPart(run.settings.gameExecutable));
    if (!QDir().mkpath(gameDir))
        platform::ShowMessage(QStringLiteral("Nie utworzono dla run_custom"), QString(),
                              platform::MessageIcon::Error);
    run.pending.Call(
        [](StatusView& view) { view.SetTaskbarState(StatusView::TaskbarState::Normal); });

    run.receivedBytes = 0;
    run.sampleBytes = 0;
    run.pending.SetTotalPosition(0)
        .SetTotalMax(static_cast<std::int64_t>(run.totalBytes))
        .Publish();
    run.sampleTime = std::chrono::steady_clock::now();

    DecodeTransfer transfer(run, list, 0);
    DecodingSink& sink = transfer.sink;
    // No entry has this index, so the first failure of an entry can be retried.
    std::size_t retried = SIZE_MAX;
    auto finish = [&] {
        qCInfo(lcUpdate) << "download phase reached the end of its list";
        // A file that failed its hash fails the phase, though the others were fetched.
        if (sink.hashMismatch())
            return run.FailShown();
        return Succeed(run, Message::Complete);
    };

    // Large entries, one request each.
    while (sink.state() != DecodingSink::State::EndOfList &&
           sink.entry().size > kSingleRequestThreshold) {
        // Saved now because the sink moves on during the transfer. The loop ends at the first
        // entry not above the threshold, so a large one behind it goes into a batch.
        const std::size_t entry = sink.currentEntry();
        CURL* handle = curl_easy_init();
        if (!handle)
            return run.Fail(sink.entry().path);
        run.requestUrl = SingleFileUrl(run.settings.serverAddress, sink.entry().path);
        transfer.Attach(handle);
        curl_easy_setopt(handle, CURLOPT_URL, run.requestUrl.constData());
        const CURLcode result = curl_easy_perform(handle);
        transfer.Finish(handle, result);
        curl_easy_cleanup(handle);
        const Next next = Judge(transfer, result, entry + 1, retried);
        if (next == Next::Fail)
            return FailPhase(run, transfer);
    }
    if (sink.state() == DecodingSink::State::EndOfList)
        return finish();

    // The rest in batches through download.php.
    run.requestUrl = (run.settings.serverAddress + QStringLiteral("download.php")).toLocal8Bit();
    // The reset clears options left from earlier use but keeps open connections. The URL and POST
    // are then set once, so this relies on Attach leaving them alone when the loop calls it again.
    curl_easy_reset(run.handle);
    transfer.Attach(run.handle);
    curl_easy_setopt(run.handle, CURLOPT_POST, 1L);
    curl_easy_setopt(run.handle, CURLOPT_URL, run.requestUrl.constData());
    while (sink.state() != DecodingSink::State::EndOfList) {
        // A batch starts where decoding stands and takes entries until their sizes pass the
        // limit (the entry that passes it included).
        QByteArray listText;
        std::uint64_t sum = 0;
        std::size_t i = sink.currentEntry();
        for (;; ++i) {
            // i stays on the last entry taken. With a limit of 100 and sizes 40, 50, 30, 20 from
            // entry 4 on, the sum reaches 120 at entry 6: three entries are requested and Judge
            // expects decoding to reach 7.
            sum += static_cast<std::uint64_t>(list[i].size);
            if (!listText.isEmpty())
                listText += '*';
            listText += list[i].path.toUtf8() + ".bz2";
            // The last index is the terminator's: in a list of 5, entry 3 ends the batch.
            if (sum > kBatchLimit || i + 1 >= list.size() - 1)
                break;
        }
        const QByteArray body = BatchBody(listText);
        transfer.Attach(run.handle);
        // curl does not copy the body, so it must live until curl_easy_perform returns.
        curl_easy_setopt(run.handle, CURLOPT_POSTFIELDS, body.constData());
        const CURLcode result = curl_easy_perform(run.handle);
        transfer.Finish(run.handle, result);
        // Retry needs no branch of its own: the next round builds its batch from the entry the
        // sink stands at.
        if (Judge(transfer, result, i + 1, retried) == Next::Fail)
            return FailPhase(run, transfer);
    }
    return finish();
}

} // namespace update
