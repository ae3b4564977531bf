#pragma once

#include "platform/ThreadSync.h"
#include "update/core/File.h"
#include "update/core/FileSet.h"
#include "update/manifest/DepotEntries.h"
#include "update/manifest/ManifestRelease.h"
#include "update/status/RunContext.h"

#include <QThread>

#include <mutex>
#include <optional>

namespace update {

// One update run: fetch files.xml, check the local files, and end with both buttons enabled.
class TDownloaderThread : public QThread {
public:
    // Ends the process with exit code 1 when the server address does not end with "/".
    TDownloaderThread(const DownloadSettings& settings, double* lastTimestamp);
    ~TDownloaderThread() override;

    // What the run's steps share.
    RunContext& context() { return run_; }
    // The window switched its language: the run's next texts are these. Any thread.
    void SetTexts(const QStringList& texts) { run_.SetTexts(texts); }
    // Asks the run to stop as soon as it can; the destructor does too, then waits for it.
    void Stop() { run_.RequestStop(); }

    // Set when the run started the launcher's replacement and asked the application to quit.
    bool selfUpdated = false;
    // Waits for the end of the run; what the run wrote is then the caller's to read.
    void Join();

    // Set when the run ended the process (seen only where tests observe the exit).
    std::optional<int> exitCode;

protected:
    void run() override;

private:
    void Execute();
    // The run's phases; false when the run ends there (reported, or stopped).
    bool FetchManifest(QByteArray& body);
    bool ReadManifest(QByteArray& body, FileSet& manifestSet, File& self);
    bool BringFilesUpToDate();
    bool Stopped() const;
    void EndOfRun();
    // `boxText` is shown when the cause has words for the player; the box is empty otherwise.
    void TransferFailed(const QString& cause, const QString& boxText = QString());

    RunContext run_;
    // The depot files.xml offers, when it offers one this launcher can use.
    std::optional<DepotRelease> depot_;
    QByteArray keptManifest_; // the files.xml kept from an earlier run (local/KeptManifest.h)
    // Held while run() ends and by the destructor after the join: an end of the run that
    // ThreadSanitizer sees (QThread's own join is inside Qt, which it cannot see).
    platform::Mutex ended_;
};

} // namespace update
