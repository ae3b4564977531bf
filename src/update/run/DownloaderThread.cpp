#include "update/run/DownloaderThread.h"

#include "platform/Assert.h"
#include "platform/Exception.h"
#include "platform/Exit.h"
#include "platform/FileError.h"
#include "platform/FileOperations.h"
#include "platform/MessageBox.h"
#include "platform/Paths.h"
#include "update/core/RunOrder.h"
#include "update/core/UpdateLog.h"
#include "update/local/DataFile.h"
#include "update/local/KeptManifest.h"
#include "update/local/LocalCheck.h"
#include "update/manifest/ManifestParser.h"
#include "update/manifest/ManifestPaths.h"
#include "update/run/BackgroundSync.h"
#include "update/run/DepotUpdate.h"
#include "update/run/DownloadOutdated.h"
#include "update/run/LauncherSwap.h"
#include "update/run/SelfUpdate.h"
#include "update/transport/ManifestTransfer.h"
#include "update/transport/TransportOptions.h"
#include "update/trust/ManifestSignature.h"
#include "update/trust/SignedRelease.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>

#include <curl/curl.h>

namespace update {

namespace {

// How often the download phases' files are synced while they are written.
constexpr std::chrono::milliseconds kBackgroundSyncPeriod{200};

// The phase's files reach stable storage before data.dat says they are there: one pass over
// the file system that holds them, not one per write.
void SyncFileSystem(const QString& directory) {
    // An empty directory would name nothing, so it is taken as the current one. A failure is only
    // logged, and the caller still goes on to write data.dat.
    if (!platform::SyncFileSystem(directory.isEmpty() ? QStringLiteral(".") : directory))
        qCWarning(lcUpdate) << "syncfs failed, errno" << platform::LastFileError();
}

// The manifest transfer's progress callback: ends it when the run is stopped.
int StopWhenRunStops(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A non-zero result makes curl abort the transfer; the pointer is the RunContext set as
    // CURLOPT_XFERINFODATA.
    return static_cast<const RunContext*>(user)->StopRequested() ? 1 : 0;
}

} // namespace

TDownloaderThread::TDownloaderThread(const DownloadSettings& s, double* timestamp)
    : run_(s, timestamp) {
    // URLs are built by plain concatenation: "host/patch" would ask for "host/patchfiles.xml".
    if (!s.serverAddress.endsWith(QLatin1Char('/'))) {
        platform::ShowMessage(
            QStringLiteral("Address is not ending with \"/\"! (Did you use Setforge?)"),
            QStringLiteral("Error"), platform::MessageIcon::Error);
        platform::ExitProcess(1);
    }
    // Done here, before the worker can call curl_easy_init; the destructor holds the matching
    // cleanup.
    LAUNCHER_ASSERT(curl_global_init(CURL_GLOBAL_DEFAULT) == 0, "Units\\DownloaderThread", 373);
}

TDownloaderThread::~TDownloaderThread() {
    // A run still in progress may be waiting for the GUI thread to show its status: keep
    // serving those calls until it has finished.
    run_.RequestStop();
    requestInterruption();
    // Waits in slices of 20 ms and serves events in between; user input is left out so that no
    // click is handled during destruction.
    while (!wait(QDeadlineTimer(20)))
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    // run() locks ended_ as its last act, so taking it here orders the worker's writes before the
    // cleanup.
    std::lock_guard joined(ended_);
    curl_global_cleanup();
}

// Unlike the destructor, this serves no events while it waits, so the GUI thread must not call it
// while a run may need that thread.
void TDownloaderThread::Join() {
    wait();
    std::lock_guard joined(ended_);
}

void TDownloaderThread::run() {
    qCInfo(lcUpdate).noquote() << "run started:" << run_.settings.serverAddress
                               << (run_.settings.fullCheck ? "full check" : "quick check");
    bool failed = false;
    // An exception that left a QThread's run() would end the program, so each kind is caught here.
    try {
        Execute();
    } catch (const platform::ExitRequested& e) {
        exitCode = e.code; // only where a test observes the exit
    } catch (const std::exception& e) {
        qCWarning(lcUpdate) << "run ended by an exception:" << e.what();
        platform::ShowException(e);
        failed = true;
    } catch (...) {
        qCWarning(lcUpdate) << "run ended by an unknown exception";
        platform::ShowUnknownException();
        failed = true;
    }
    // Still set when a stop, a started self-update or an exception bypassed EndOfRun, which
    // otherwise frees it and sets it to null.
    if (run_.handle) {
        curl_easy_cleanup(run_.handle);
        run_.handle = nullptr;
    }
    // The player can always try again: Full check comes back after a failed run.
    if (failed)
        run_.pending.Call([](StatusView& view) { view.SetFullCheckEnabled(true); });
    std::lock_guard end(ended_);
}

void TDownloaderThread::Execute() {
    RunContext& run = run_;
    run.handle = curl_easy_init();
    if (!run.handle) {
        // EndOfRun then passes a null handle to curl_easy_cleanup, which ignores it.
        TransferFailed(QStringLiteral("curl_easy_init failed"));
        return;
    }
    RemoveReplacedLauncher(platform::LauncherDirectory());
    QByteArray body;
    if (!FetchManifest(body))
        return;
    FileSet manifestSet;
    File self;
    if (!ReadManifest(body, manifestSet, self))
        return;
    if (!self.path.isEmpty()) {
        const SelfUpdateResult updated = UpdateSelf(run, self);
        // Tested before the result, because a stopped launcher download also reports Failed and
        // would otherwise be treated as an error.
        if (Stopped())
            return;
        if (updated == SelfUpdateResult::Started) {
            selfUpdated = true;
            return; // the new launcher carries on
        }
        if (updated == SelfUpdateResult::Failed) {
            // UpdateSelf has already shown the failure; only the window and the handle remain to
            // be reset.
            EndOfRun();
            return;
        }
    }
    // Reached only when the launcher is current or the manifest names none, so this never replaces
    // the launcher's own download entry.
    run.downloadList.assign(manifestSet.begin(), manifestSet.end());
    manifestSet.clear();
    if (!BringFilesUpToDate())
        return;
    EndOfRun();
}

// Callers return at once on true without EndOfRun: the window is left as it is and run() frees the
// handle.
bool TDownloaderThread::Stopped() const {
    if (!run_.StopRequested())
        return false;
    qCInfo(lcUpdate) << "run stopped";
    return true;
}

bool TDownloaderThread::FetchManifest(QByteArray& body) {
    RunContext& run = run_;
    // Not waited for: the list can come down while the window is still in the making.
    run.pending.SetLabelsVisible(true);
    run.pending.PublishButtons(false, false);
    run.pending.SetStatusId(TagOf(Message::DownloadingList))
        .SetStatusText(run.StatusText(Message::DownloadingList))
        .Publish();

    const auto stopWhenRunStops = [&run] {
        curl_easy_setopt(run.handle, CURLOPT_XFERINFOFUNCTION, &StopWhenRunStops);
        curl_easy_setopt(run.handle, CURLOPT_XFERINFODATA, &run);
        curl_easy_setopt(run.handle, CURLOPT_NOPROGRESS, 0L);
    };
    run.pending.SetSpeedText(QString()).Publish();
    keptManifest_ = ReadKeptManifest(KeptManifestPath(run.settings.gameExecutable),
                                     run.settings.transfer.manifestLimit);
    BoundedAnswer manifest;
    if (!keptManifest_.isEmpty()) {
        stopWhenRunStops();
        PatchedManifest patched = FetchPatchedManifest(run, keptManifest_);
        if (Stopped())
            return false;
        // The host could not be reached: the whole files.xml would wait for it once more.
        if (!patched.transferError.isEmpty()) {
            TransferFailed(patched.transferError);
            return false;
        }
        if (patched.body)
            manifest.body = std::move(*patched.body);
    }
    if (manifest.body.isEmpty()) {
        run.requestUrl = (run.settings.serverAddress + QStringLiteral("files.xml")).toLocal8Bit();
        stopWhenRunStops();
        ApplyTransferLimits(run.handle, run);
        AcceptCompressed(run.handle);
        run.sampleTime = std::chrono::steady_clock::now();
        ManifestProgress progress(run);
        manifest =
            BoundedGet(run.handle, run.requestUrl, run.settings.transfer.manifestLimit, &progress);
        if (Stopped())
            return false;
        if (manifest.curlResult != CURLE_OK || manifest.status >= 400) {
            TransferFailed(manifest.tooLarge ? QStringLiteral("files.xml too large")
                           : manifest.status >= 400
                               ? QStringLiteral("HTTP status %1").arg(manifest.status)
                               : manifest.error);
            return false;
        }
    }
    run.pending.SetStatusText(QString()).SetSpeedText(QString()).SetLabelsVisible(false).Publish();
    if (run.settings.publicKey) {
        const QString cause =
            SignatureRefusal(run.settings.publicKey, manifest.body,
                             [&](QByteArray& text) { return FetchDetachedSignature(run, text); });
        if (!cause.isEmpty()) {
            TransferFailed(cause);
            return false;
        }
    }
    body = std::move(manifest.body);
    return true;
}

// Parses the list and applies the refusals before any game file is touched. Only a list that
// passes them all is kept for the next run.
bool TDownloaderThread::ReadManifest(QByteArray& body, FileSet& manifestSet, File& self) {
    // This second reference keeps the bytes alive for KeepManifest after body is cleared.
    const QByteArray accepted = body; // shared, not copied
    QBuffer stream(&body);
    stream.open(QIODevice::ReadOnly);
    ManifestRelease release;
    if (!ParseManifest(stream, manifestSet, self, &release)) {
        qCWarning(lcUpdate) << "files.xml rejected by the parser";
        EndOfRun();
        return false;
    }
    stream.close();
    if (run_.settings.depot) {
        // A depot this launcher cannot read leaves the files to the .bz2 route.
        QString depotError;
        // Needs the raw bytes, so it must come before body.clear().
        depot_ = ReadDepotRelease(body, &depotError);
        if (!depotError.isEmpty())
            qCWarning(lcUpdate).noquote() << "depot not used:" << depotError;
    }
    body.clear();
    if (run_.settings.publicKey) {
        const ReleaseRefusal refusal = AcceptSignedRelease(
            run_.settings.gameExecutable, *run_.lastTimestamp, manifestSet, self, release);
        if (!refusal.cause.isEmpty()) {
            TransferFailed(refusal.cause, refusal.boxText);
            return false;
        }
    }
    if (const QString cause = DuplicateFileRefusal(manifestSet); !cause.isEmpty()) {
        TransferFailed(cause);
        return false;
    }
    // A path that leads outside is refused before the local check looks at it.
    if (const File* outside = EntryOutside(manifestSet)) {
        run_.Fail(outside->path);
        platform::ExitProcess(0);
    }
    // So is one that would overwrite the launcher's own state (its record of the installed
    // release, the bytes it keeps of cut downloads).
    if (const File* state = EntryOnLauncherState(manifestSet, run_.settings.gameExecutable)) {
        qCWarning(lcUpdate).noquote()
            << "files.xml names one of the launcher's own files:" << state->path;
        run_.Fail(state->path);
        platform::ExitProcess(0);
    }
    // A name this system cannot hold would fail at its turn, after other files changed.
    if (const File* unholdable = EntryThisSystemCannotHold(manifestSet)) {
        qCWarning(lcUpdate).noquote()
            << "files.xml names a file this system cannot hold:" << unholdable->path;
        run_.Fail(unholdable->path);
        platform::ExitProcess(0);
    }
    // Comes after every refusal, so that a rejected list never becomes the base of a later patch.
    KeepManifest(KeptManifestPath(run_.settings.gameExecutable), accepted, keptManifest_,
                 release.offersDeltas);
    keptManifest_.clear();
    return true;
}

bool TDownloaderThread::BringFilesUpToDate() {
    RunContext& run = run_;
    const bool quick = !run.settings.fullCheck && *run.lastTimestamp != 0.0;
    CheckLocalFiles(run, run.downloadList, quick, *run.lastTimestamp);
    if (Stopped())
        return false;
    LargeEntriesFirst(run.downloadList);
    const auto newest = NewestEntry(run.downloadList);
    const auto timestampOfNewest = newest ? run.downloadList[*newest].timestamp : 0.0;
    bool fromDepot = false;
    bool done = false;
    {
        const BackgroundSync headStart(platform::LauncherDirectory(), kBackgroundSyncPeriod);
        done = (!depot_ || UpdateFromDepot(run, *depot_, run.downloadList, &fromDepot)) &&
               ((fromDepot && run.downloadList.empty()) || DownloadOutdated(run, run.downloadList));
    }
    if (!done) {
        if (Stopped()) {
            platform::SettleWrittenFiles(); // the player may start the game next
            return false;
        }
        qCWarning(lcUpdate) << "download failed: data.dat not advanced; the launcher closes";
        platform::ExitProcess(0);
    }
    // Recorded only after every file arrived intact and is on stable storage, so that a quick
    // check never trusts files that are not there.
    if (newest && timestampOfNewest > *run.lastTimestamp) {
        const double timestamp = timestampOfNewest;
        const QString dataFile = DataFilePath(run.settings.gameExecutable);
        SyncFileSystem(platform::LauncherDirectory());
        WriteDataFile(dataFile, timestamp);
        // The window owns the value: it changes on the GUI thread.
        double* last = run.lastTimestamp;
        run.pending.Call([last, timestamp](StatusView&) { *last = timestamp; });
        qCInfo(lcUpdate) << "data.dat advanced";
    } else if (newest) {
        // Files repaired without a newer release: nothing to record, but the game may start.
        platform::SettleWrittenFiles();
    }
    run.downloadList.clear();
    return true;
}

void TDownloaderThread::EndOfRun() {
    // Setting the handle to null afterwards stops run() from freeing it a second time.
    curl_easy_cleanup(run_.handle);
    run_.handle = nullptr;
    // Position 1 of 1 shows both bars full, after a failure as well as after success.
    run_.pending.SetLabelsVisible(false)
        .SetFileMax(1)
        .SetFilePosition(1)
        .SetTotalMax(1)
        .SetTotalPosition(1)
        .SetDownloadText(QString())
        .SetSpeedText(QString())
        .Publish();
    run_.pending.Call(
        [](StatusView& view) { view.SetTaskbarState(StatusView::TaskbarState::NoProgress); });
    run_.pending.PublishButtons(true);
    qCInfo(lcUpdate) << "run ended";
}

// Ends the run itself, so callers only have to return. Signature, release and duplicate-entry
// refusals come through here too.
void TDownloaderThread::TransferFailed(const QString& cause, const QString& boxText) {
    qCWarning(lcUpdate).noquote() << "files.xml transfer failed:" << cause;
    run_.pending.SetStatusId(TagOf(Message::Failed));
    // No entry is current before the downloads, so the box names none.
    platform::ShowMessage(boxText, QStringLiteral("Unable to download..."),
                          platform::MessageIcon::Error);
    run_.pending.SetStatusText(run_.StatusText(Message::Failed)).Publish();
    EndOfRun();
}

} // namespace update
