#pragma once

#include "update/DecodeTransfer.h"
#include "update/File.h"
#include "update/PendingStatus.h"
#include "update/StatusView.h"

#include <QByteArray>
#include <QStringList>
#include <QThread>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

typedef void CURL;

namespace update {

// What the window hands to a new update run.
struct DownloadSettings {
    QString serverAddress;
    QString gameExecutable;
    bool fullCheck = false;
    StatusView* view = nullptr;         // the window's controls, used on the GUI thread only
    const QStringList* texts = nullptr; // the status texts of the current language
};

// One update run: fetch files.xml, check the local files, and end with both buttons enabled.
class TDownloaderThread : public QThread {
public:
    // Ends the process with exit code 1 when the server address does not end with "/".
    TDownloaderThread(const DownloadSettings& settings, double* lastTimestamp);
    ~TDownloaderThread() override;

    // The message with `id` of the current language.
    QString StatusText(int id) const;

    // State shared with the run's steps.
    const DownloadSettings settings;
    double* const lastTimestamp;
    PendingStatus pending;
    bool finished = false;
    QByteArray manifestStream;
    QByteArray requestUrl;
    std::chrono::steady_clock::time_point sampleTime;
    std::uint64_t receivedBytes = 0;
    std::uint64_t totalBytes = 0;
    // The entries left to download after the local check, ended by a terminator.
    std::vector<File> downloadList;
    CURL* transferHandle = nullptr;
    DecodeState decode;
    // Set when the run started the launcher's replacement and asked the application to quit.
    bool selfUpdated = false;
    // Set when the run ended the process (seen only where tests observe the exit).
    std::optional<int> exitCode;

protected:
    void run() override;

private:
    void Execute();
    void EndOfRun();
    void TransferFailed();
};

} // namespace update
