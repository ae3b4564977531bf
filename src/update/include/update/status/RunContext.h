#pragma once

#include "platform/ThreadSync.h"
#include "update/core/CreatedDirectories.h"
#include "update/core/File.h"
#include "update/status/PendingStatus.h"
#include "update/status/StatusMessage.h"
#include "update/status/StatusView.h"

#include <QByteArray>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

typedef void CURL;

namespace update {

// Limits of every transfer. The defaults are the product's; tests shorten them.
struct TransferSettings {
    long connectTimeoutSeconds = 30;
    // A transfer slower than lowSpeedBytes per second for lowSpeedSeconds ends as failed.
    long lowSpeedBytes = 1;
    long lowSpeedSeconds = 60;
    // files.xml larger than this is refused.
    std::int64_t manifestLimit = std::int64_t(256) << 20;
    // Without a decoded size in the manifest, decoding keeps this much space free.
    std::int64_t freeSpaceMargin = std::int64_t(512) << 20;
    // Transfers that decode at once; 0: one per core (DownloadOutdated.h bounds it, and a
    // depot's chunk fetch DepotFetch.cpp).
    std::size_t decoders = 0;
    // A large file's answer cut after some of it arrived is continued from there this many
    // times, the first after resumeBackoff and each later one after twice the wait before.
    int resumeAttempts = 5;
    std::chrono::milliseconds resumeBackoff{1000};
};

// What the window hands to a new update run.
struct DownloadSettings {
    QString serverAddress;
    QString gameExecutable;
    bool fullCheck = false;
    StatusView* view = nullptr; // the window's controls, used on the GUI thread only
    // The status texts of the current language; the run copies them at its start.
    const QStringList* texts = nullptr;
    TransferSettings transfer;
    // The operator's public key (update/LauncherKey.h): with one, only signed manifests run.
    std::optional<QByteArray> publicKey;
    // The operator's server has no download.php (update/ServingMode.h): small files too come by
    // GETs of their own.
    bool staticHost = false;
    // Whether files.xml's depot, when it offers one, is used (tests turn it off to play a
    // launcher that knows none).
    bool depot = true;
};

// What the steps of one update run share: each step takes this instead of the thread.
class RunContext {
public:
    RunContext(const DownloadSettings& settings, double* lastTimestamp);

    // The message in the run's copy of the texts. Throws when the list has no such message.
    QString StatusText(Message id) const;
    // Replaces the run's copy of the texts (the window switched its language); any thread.
    void SetTexts(const QStringList& texts);

    // The run's stop: every transfer, check worker and step looks at it.
    void RequestStop() { stop_.request_stop(); }
    bool StopRequested() const { return stop_.stop_requested(); }
    std::stop_token StopToken() const { return stop_.get_token(); }

    // The one way a step reports a failed transfer: the status line says "Failed" after a
    // box "Unable to download..." with `text` (none when `boxShown`, the cause had its own).
    bool Fail(const QString& text);
    bool FailShown();

    const DownloadSettings settings;
    double* const lastTimestamp;
    PendingStatus pending;
    CURL* handle = nullptr; // the run's shared handle
    QByteArray requestUrl;
    std::chrono::steady_clock::time_point sampleTime;
    std::uint64_t receivedBytes = 0;
    std::uint64_t totalBytes = 0;
    std::uint64_t sampleBytes = 0;
    // The entries left to download after the local check, ended by a terminator.
    std::vector<File> downloadList;
    // A batch POST was answered as by a server without download.php: no more batches.
    std::atomic<bool> batchesRefused{false};
    // Made for the download phase before its transfers start; read by them only.
    CreatedDirectories createdDirectories;

private:
    std::stop_source stop_;
    mutable platform::Mutex textsLock_;
    std::shared_ptr<const QStringList> texts_;
};

// Text from a server that may be shown in a box: printable characters only, at most `limit`
// of them; empty when the answer is binary.
QString PrintableAnswer(const QByteArray& answer, qsizetype limit = 300);

} // namespace update
