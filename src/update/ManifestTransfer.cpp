/*
 * Receives the manifest from libcurl, enforces its size limit and shows the progress. The two
 * callbacks pass through Guarded to OnHeader and OnBody, which share a ManifestDownload holding
 * the body, the flags and a caught exception. Headers arrive first and set the length of the bars;
 * each body chunk then moves them and updates the speed, measured from the run's sampleTime, which
 * must be set before the transfer starts.
 */
#include "update/ManifestTransfer.h"

#include "update/RunContext.h"
#include "update/RunLog.h"

#include <cstdio>
#include <cstring>
#include <string_view>

namespace update {

// Units are decimal: 45200 gives "45 KB/s" and 2500000 gives "2.5 MB/s".
QString SpeedText(double v) {
    if (v < 1000)
        return QString::asprintf("%.0f B/s", v);
    if (v < 1000000)
        return QString::asprintf("%.0f KB/s", v * 0.001);
    return QString::asprintf("%.1f MB/s", v * 0.000001);
}

namespace {

// Declared ahead because the callbacks name them before their definitions.
std::size_t OnHeader(ManifestDownload& download, char* data, std::size_t size, std::size_t count);
std::size_t OnBody(ManifestDownload& download, char* data, std::size_t size, std::size_t count);

// Nothing may unwind through libcurl: the exception waits in the download and the transfer
// is aborted.
template <typename Step>
std::size_t Guarded(void* user, Step step, char* data, std::size_t size, std::size_t count) {
    // The user pointer must be a ManifestDownload that outlives the transfer, for both callbacks.
    auto& download = *static_cast<ManifestDownload*>(user);
    try {
        return step(download, data, size, count);
    } catch (...) {
        download.error = std::current_exception();
        // A count other than the one delivered makes libcurl abort the transfer.
        return 0;
    }
}

} // namespace

std::size_t HeaderCallback(char* data, std::size_t size, std::size_t count, void* user) {
    return Guarded(user, &OnHeader, data, size, count);
}

std::size_t ManifestWriteCallback(char* data, std::size_t size, std::size_t count, void* user) {
    return Guarded(user, &OnBody, data, size, count);
}

namespace {

std::size_t OnHeader(ManifestDownload& download, char* data, std::size_t size, std::size_t count) {
    RunContext& run = download.run;
    const std::size_t bytes = size * count;
    const std::string_view line(data, bytes);
    // Each answer of a redirect chain starts with its status line.
    if (line.starts_with("HTTP/"))
        download.encoded = false;
    else if (line.size() > 17 &&
             QByteArray(data, 17).compare("Content-Encoding:", Qt::CaseInsensitive) == 0)
        download.encoded = true;
    if (line.find("Content-Length:") != std::string_view::npos) {
        // Header data from libcurl has no terminating NUL, which sscanf needs, so the value is
        // copied into a string first.
        const std::string text(line.substr(line.find(':') + 1));
        long long length = 0;
        if (std::sscanf(text.c_str(), "%lld", &length) == 1) {
            // Refuses an oversized manifest before its body arrives. A length that does not parse
            // is ignored and leaves the bars as they were.
            if (length > run.settings.transfer.manifestLimit) {
                qCWarning(lcUpdate) << "files.xml refused: Content-Length" << length;
                download.tooLarge = true;
                return 0; // ends the transfer
            }
            run.pending.SetFilePosition(0)
                .SetFileMax(length)
                .SetTotalPosition(0)
                .SetTotalMax(length)
                .Publish();
        }
    }
    return bytes;
}

std::size_t OnBody(ManifestDownload& download, char* data, std::size_t size, std::size_t count) {
    RunContext& run = download.run;
    const std::size_t bytes = size * count;
    // Needed besides the header check, since a length may be absent and a compressed body can grow
    // past it. It runs before the append, so the stored body stays within the limit.
    if (download.body.size() + static_cast<std::int64_t>(bytes) >
        run.settings.transfer.manifestLimit) {
        qCWarning(lcUpdate) << "files.xml refused: larger than"
                            << run.settings.transfer.manifestLimit;
        download.tooLarge = true;
        return 0;
    }
    download.body.append(data, static_cast<qsizetype>(bytes));
    const auto s = static_cast<std::int64_t>(download.body.size());
    // The announced length, if OnHeader published one. With 1000000 announced and 2500000 bytes
    // decoded so far, the maximum is raised and the text reads "2.5 MB of 2.5 MB".
    std::int64_t t = run.pending.TotalMax();
    if (download.encoded && s > t) {
        // Decoded, the body outgrows the length the server announced: the bars follow it.
        t = s;
        run.pending.SetFileMax(t).SetTotalMax(t);
    }
    run.pending.SetDownloadText(
        QString::asprintf("%.1lf MB of %.1f MB", s * 0.000001, t * 0.000001));
    run.pending.SetFilePosition(s).SetTotalPosition(s);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - run.sampleTime;
    // The average since the transfer began; a first chunk at once would divide by zero.
    const double seconds = std::max(elapsed.count(), 1e-6);
    // For example, 3000000 bytes after 2 seconds give 1500000 and show as "1.5 MB/s".
    run.pending.SetSpeedText(SpeedText(static_cast<double>(s) / seconds)).Publish();
    return bytes;
}

} // namespace

} // namespace update
