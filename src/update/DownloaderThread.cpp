/*
 * Runs one update pass on a worker thread: it requests files.xml, parses it, lets the launcher
 * replace itself, then checks the local files and downloads the outdated ones. The steps share one
 * curl handle, the download list and a pending status object through which progress reaches the
 * view. Execute leaves through EndOfRun, except when the launcher was replaced, the process exits
 * or an exception escapes; run handles exceptions and frees a handle that is left over. The
 * timestamp of the newest entry carries over to later runs and decides whether they may check
 * quickly.
 */
#include "update/DownloaderThread.h"

#include "platform/Assert.h"
#include "platform/Exception.h"
#include "platform/Exit.h"
#include "platform/MessageBox.h"
#include "platform/Paths.h"
#include "update/DataFile.h"
#include "update/DownloadOutdated.h"
#include "update/LocalCheck.h"
#include "update/ManifestParser.h"
#include "update/ManifestTransfer.h"
#include "update/RunOrder.h"
#include "update/SelfUpdate.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>

#include <curl/curl.h>

namespace update {

TDownloaderThread::TDownloaderThread(const DownloadSettings& s, double* timestamp)
    : settings(s), lastTimestamp(timestamp), pending(s.view) {
    // File names are appended directly to the address, so a base ending in "patch" would request
    // "patchfiles.xml".
    if (!settings.serverAddress.endsWith(QLatin1Char('/'))) {
        platform::ShowMessage(
            QStringLiteral("Address is not ending with \"/\"! (Did you use Setforge?)"),
            QStringLiteral("Error"), platform::MessageIcon::Error);
        platform::ExitProcess(1);
    }
    // Paired with curl_global_cleanup in the destructor, which runs only after the worker has
    // stopped using curl.
    LAUNCHER_ASSERT(curl_global_init(CURL_GLOBAL_DEFAULT) == 0, "Units\\DownloaderThread", 373);
}

TDownloaderThread::~TDownloaderThread() {
    // A run still in progress may be waiting for the GUI thread to show its status: keep
    // serving those calls until it has finished.
    requestInterruption();
    // Each wait lasts at most 20 ms, then queued calls are served; a plain blocking wait could
    // deadlock with a worker that waits for this thread.
    while (!wait(QDeadlineTimer(20)))
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    curl_global_cleanup();
}

QString TDownloaderThread::StatusText(int id) const {
    // Valid ids run from 0 to size - 1. The exception ends in run's handlers when Execute asked
    // for the text.
    if (id < 0 || id >= settings.texts->size())
        throw platform::Exception(QStringLiteral("List index out of bounds (%1)").arg(id));
    return settings.texts->at(id);
}

void TDownloaderThread::run() {
    // An exception leaving a QThread's run would terminate the process, so all of them stop here.
    try {
        Execute();
    } catch (const platform::ExitRequested& e) {
        exitCode = e.code; // only where a test observes the exit
    } catch (const std::exception& e) {
        platform::ShowException(e);
    } catch (...) {
        platform::ShowUnknownException();
    }
    // EndOfRun nulls the handle after cleaning it up, so this frees it only on paths that skipped
    // EndOfRun, such as a self-update or an exception.
    if (transferHandle) {
        curl_easy_cleanup(transferHandle);
        transferHandle = nullptr;
    }
}

void TDownloaderThread::Execute() {
    transferHandle = curl_easy_init();
    if (!transferHandle) {
        TransferFailed();
        return;
    }
    pending.SetLabelsVisible(true);
    finished = false;
    pending.PublishButtons(false);
    pending.SetStatusId(8).SetStatusText(StatusText(8)).Publish();

    requestUrl = (settings.serverAddress + QStringLiteral("files.xml")).toLocal8Bit();
    manifestStream.clear();
    curl_easy_setopt(transferHandle, CURLOPT_URL, requestUrl.constData());
    curl_easy_setopt(transferHandle, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(transferHandle, CURLOPT_WRITEFUNCTION, &ManifestWriteCallback);
    curl_easy_setopt(transferHandle, CURLOPT_HEADERFUNCTION, &HeaderCallback);
    curl_easy_setopt(transferHandle, CURLOPT_HEADERDATA, this);
    pending.SetSpeedText(QString()).Publish();

    sampleTime = std::chrono::steady_clock::now();
    const CURLcode result = curl_easy_perform(transferHandle);
    // Reset drops the options of this request but keeps live connections, so later requests on the
    // handle start from defaults and can reuse them.
    curl_easy_reset(transferHandle);
    if (result != CURLE_OK) {
        TransferFailed();
        return;
    }
    pending.SetStatusText(QString()).SetSpeedText(QString()).SetLabelsVisible(false).Publish();

    QBuffer stream(&manifestStream);
    stream.open(QIODevice::ReadOnly);
    FileSet manifestSet;
    File self;
    if (!ParseManifest(stream, manifestSet, self)) {
        EndOfRun();
        return;
    }
    // An empty path means the manifest has no usable self entry. Results other than 1 and -1 fall
    // through to the game files.
    if (!self.path.isEmpty()) {
        const int updated = UpdateSelf(*this, self);
        if (updated == 1) {
            // EndOfRun is skipped on purpose of this path: finished stays false and the buttons
            // are not published as enabled again.
            selfUpdated = true;
            return; // the new launcher carries on
        }
        if (updated == -1) {
            EndOfRun();
            return;
        }
    }

    downloadList.assign(manifestSet.begin(), manifestSet.end());
    manifestSet.clear();
    // A stored timestamp of 0.0 counts as no earlier complete run and forces the full check,
    // whatever the settings say.
    const bool quick = !settings.fullCheck && *lastTimestamp != 0.0;
    CheckLocalFiles(*this, downloadList, quick, *lastTimestamp);
    LargeEntriesFirst(downloadList);
    // The result is a position in downloadList, so it must be taken after the reordering above and
    // is valid only while the order stays.
    const auto newest = NewestEntry(downloadList);
    if (!DownloadOutdated(*this, downloadList))
        platform::ExitProcess(0);
    // Recorded only after every file arrived intact, so that a quick check never trusts
    // files that are not there.
    if (newest && downloadList[*newest].timestamp > *lastTimestamp) {
        const double timestamp = downloadList[*newest].timestamp;
        // Written to disk first: if this throws, the value in memory does not advance either.
        WriteDataFile(DataFilePath(settings.gameExecutable), timestamp);
        *lastTimestamp = timestamp;
    }
    downloadList.clear();
    EndOfRun();
}

void TDownloaderThread::EndOfRun() {
    // Accepts the null handle that TransferFailed leaves when curl_easy_init failed.
    curl_easy_cleanup(transferHandle);
    transferHandle = nullptr;
    pending.SetLabelsVisible(false)
        .SetFileMax(1)
        .SetFilePosition(1)
        .SetTotalMax(1)
        .SetTotalPosition(1)
        .SetDownloadText(QString())
        .SetSpeedText(QString())
        .Publish();
    pending.Call(
        [](StatusView& view) { view.SetTaskbarState(StatusView::TaskbarState::NoProgress); });
    // Set before the buttons are published, mirroring the start of Execute, where it is cleared
    // before they are disabled.
    finished = true;
    pending.PublishButtons(true);
}

void TDownloaderThread::TransferFailed() {
    pending.SetStatusId(3);
    // No entry is current before the downloads, so the box names none.
    platform::ShowMessage(QString(), QStringLiteral("Unable to download..."),
                          platform::MessageIcon::Error);
    pending.SetStatusText(StatusText(3)).Publish();
    EndOfRun();
}

} // namespace update
