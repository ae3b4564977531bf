#include "update/ManifestSignature.h"

#include "update/RunContext.h"
#include "update/RunLog.h"

#include "signing/PublicKey.h"
#include "signing/Signature.h"
#include "signing/SigningError.h"
#include "signing/Verify.h"

#include <curl/curl.h>

#include <cmath>

namespace update {

namespace {

struct SignatureDownload {
    QByteArray body;
    bool tooLarge = false;
};

std::size_t WriteSignature(char* data, std::size_t size, std::size_t count, void* user) {
    auto* download = static_cast<SignatureDownload*>(user);
    const std::size_t bytes = size * count;
    if (download->body.size() + static_cast<qsizetype>(bytes) > kSignatureLimit) {
        download->tooLarge = true;
        return 0; // ends the transfer as failed
    }
    download->body.append(data, static_cast<qsizetype>(bytes));
    return bytes;
}

// The signature file's body, or the cause it could not be fetched.
QString FetchSignature(RunContext& run, QByteArray& body) {
    const QByteArray url =
        (run.settings.serverAddress + QStringLiteral("files.xml.minisig")).toLocal8Bit();
    SignatureDownload download;
    curl_easy_setopt(run.handle, CURLOPT_URL, url.constData());
    curl_easy_setopt(run.handle, CURLOPT_WRITEFUNCTION, &WriteSignature);
    curl_easy_setopt(run.handle, CURLOPT_WRITEDATA, &download);
    run.ApplyTransferLimits(run.handle);
    const CURLcode result = curl_easy_perform(run.handle);
    long status = 0;
    curl_easy_getinfo(run.handle, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_reset(run.handle);
    qCInfo(lcUpdate).noquote() << "request" << url << "HTTP" << status << "curl" << result
                               << curl_easy_strerror(result) << "bytes" << download.body.size();
    if (download.tooLarge)
        return QStringLiteral("files.xml.minisig is larger than %1 bytes").arg(kSignatureLimit);
    if (result != CURLE_OK)
        return QStringLiteral("files.xml.minisig could not be fetched: %1")
            .arg(QString::fromUtf8(curl_easy_strerror(result)));
    if (status >= 400)
        return QStringLiteral("files.xml.minisig could not be fetched: HTTP status %1").arg(status);
    body = std::move(download.body);
    return {};
}

} // namespace

QString SignatureRefusal(RunContext& run, const QByteArray& manifest) {
    signing::PublicKey key;
    try {
        key = signing::publicKeyFromBytes(run.settings.publicKey.value_or(QByteArray()));
    } catch (const signing::SigningError& e) {
        return QStringLiteral("the launcher's public key is damaged: %1").arg(e.message());
    }
    QByteArray text;
    if (QString cause = FetchSignature(run, text); !cause.isEmpty())
        return cause;
    signing::Signature signature;
    try {
        signature = signing::parseSignature(text);
    } catch (const signing::SigningError& e) {
        return QStringLiteral("files.xml.minisig: %1").arg(e.message());
    }
    const signing::Verification verification = signing::verifySignature(key, signature, manifest);
    if (!verification.valid())
        return QStringLiteral("files.xml.minisig: %1").arg(verification.reason);
    qCInfo(lcUpdate).noquote() << "files.xml verified with key" << signing::formatKeyId(key.keyId)
                               << "trusted comment:" << QString::fromUtf8(signature.trustedComment);
    return {};
}

namespace {

QString MissingSha256Refusal(const FileSet& set, const File& self) {
    if (!self.path.isEmpty() && !self.sha256)
        return QStringLiteral("the signed files.xml gives no sha256 for the launcher (%1)")
            .arg(self.path);
    for (const File& file : set)
        if (!file.sha256)
            return QStringLiteral("the signed files.xml gives no sha256 for %1").arg(file.path);
    return {};
}

QString ReplayRefusal(const FileSet& set, double lastTimestamp) {
    if (!(lastTimestamp > 0.0) && !(lastTimestamp < 0.0))
        return {}; // nothing recorded yet (0.0), or a value no timestamp compares with (NaN)
    double newest = -INFINITY;
    for (const File& file : set)
        if (file.timestamp > newest)
            newest = file.timestamp;
    if (newest < lastTimestamp)
        return QStringLiteral("replayed files.xml refused: its newest timestamp %1 is older than "
                              "the %2 that data.dat records")
            .arg(newest, 0, 'g', 17)
            .arg(lastTimestamp, 0, 'g', 17);
    return {};
}

} // namespace

QString SignedManifestRefusal(const FileSet& set, const File& self, double lastTimestamp) {
    if (QString cause = MissingSha256Refusal(set, self); !cause.isEmpty())
        return cause;
    return ReplayRefusal(set, lastTimestamp);
}

} // namespace update
