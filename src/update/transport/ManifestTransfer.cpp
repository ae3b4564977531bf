/*
 * Reports the progress of the files.xml download and fetches what goes with it: a patch against
 * the kept copy, and the detached signature. Both fetches use run.handle and set its limits before
 * each bounded GET, so they must not overlap. A patch that cannot be used leaves both result
 * fields unset, which differs from a failed transfer, where transferError is set.
 */
#include "update/transport/ManifestTransfer.h"

#include "update/codec/ZstdPatch.h"
#include "update/core/UpdateLog.h"
#include "update/manifest/ManifestDelta.h"
#include "update/status/RunContext.h"
#include "update/status/StatusTexts.h"
#include "update/transport/TransportOptions.h"
#include "update/trust/ManifestSignature.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>

namespace update {

void ManifestProgress::Announced(qint64 length) {
    run_.pending.SetFilePosition(0)
        .SetFileMax(length)
        .SetTotalPosition(0)
        .SetTotalMax(length)
        .Publish();
}

// The body is everything received so far, not the latest chunk, because its size is used directly
// as the position. With 2000000 bytes announced and 3000000 decoded, the total becomes 3000000 and
// the text reads "3.0 MB of 3.0 MB".
void ManifestProgress::Received(const QByteArray& body, bool encoded) {
    const auto s = static_cast<std::int64_t>(body.size());
    std::int64_t t = run_.pending.TotalMax();
    if (encoded && s > t) {
        // Decoded, the body outgrows the length the server announced: the bars follow it.
        t = s;
        run_.pending.SetFileMax(t).SetTotalMax(t);
    }
    run_.pending.SetDownloadText(
        QString::asprintf("%.1lf MB of %.1f MB", s * 0.000001, t * 0.000001));
    run_.pending.SetFilePosition(s).SetTotalPosition(s);
    const std::chrono::duration<double> elapsed =
        std::chrono::steady_clock::now() - run_.sampleTime;
    // The average since the transfer began; a first chunk at once would divide by zero.
    const double seconds = std::max(elapsed.count(), 1e-6);
    run_.pending.SetSpeedText(SpeedText(static_cast<double>(s) / seconds)).Publish();
}

PatchedManifest FetchPatchedManifest(RunContext& run, const QByteArray& kept) {
    const QString path = ManifestDeltaPath(kept);
    const QByteArray url = (run.settings.serverAddress + path).toLocal8Bit();
    const qint64 limit = run.settings.transfer.manifestLimit;
    ApplyTransferLimits(run.handle, run);
    BoundedAnswer answer = BoundedGet(run.handle, url, limit);
    PatchedManifest result;
    // An oversized answer is kept out of this branch even if curl reports an error for it: it
    // counts as an unusable patch, not as a failed transfer.
    if (answer.curlResult != CURLE_OK && !answer.tooLarge) {
        result.transferError = answer.error;
        return result;
    }
    if (answer.tooLarge || answer.status >= 400) {
        qCInfo(lcUpdate).noquote()
            << path << "not used:"
            << (answer.tooLarge ? QStringLiteral("larger than the files.xml limit")
                                : QStringLiteral("HTTP status %1").arg(answer.status))
            << "- fetching the whole files.xml";
        return result;
    }
    // The limit that bounded the download is passed on for the rebuilt file as well.
    result.body = ApplyZstdPatch(kept, answer.body, limit);
    if (!result.body)
        qCWarning(lcUpdate).noquote()
            << path << "does not rebuild a files.xml from the kept one (" << answer.body.size()
            << "bytes) - fetching the whole files.xml";
    else
        qCInfo(lcUpdate).noquote() << "files.xml rebuilt from the kept one and a patch of"
                                   << answer.body.size() << "bytes";
    return result;
}

// Returns an empty string on success and the reason otherwise; the caller's body is written only
// on success.
QString FetchDetachedSignature(RunContext& run, QByteArray& body) {
    const QByteArray url =
        (run.settings.serverAddress + QStringLiteral("files.xml.minisig")).toLocal8Bit();
    ApplyTransferLimits(run.handle, run);
    BoundedAnswer answer = BoundedGet(run.handle, url, kSignatureLimit);
    // Tested before curlResult, so that the message names the size even when curl reports an error
    // too.
    if (answer.tooLarge)
        return QStringLiteral("files.xml.minisig is larger than %1 bytes").arg(kSignatureLimit);
    if (answer.curlResult != CURLE_OK)
        return QStringLiteral("files.xml.minisig could not be fetched: %1").arg(answer.error);
    if (answer.status >= 400)
        return QStringLiteral("files.xml.minisig could not be fetched: HTTP status %1")
            .arg(answer.status);
    body = std::move(answer.body);
    return {};
}

} // namespace update
