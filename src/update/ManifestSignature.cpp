/*
 * Decides whether a fetched manifest may be used, reporting each refusal as a text and acceptance
 * as an empty string. SignatureRefusal checks the raw bytes against the launcher's keys, taking
 * the signature from the manifest itself or else fetching files.xml.minisig over the run's curl
 * handle. SignedManifestRefusal works on the parsed entries: it requires a sha256 for each and
 * then applies the replay check.
 */
#include "update/ManifestSignature.h"

#include "update/EmbeddedSignature.h"

#include "update/RunContext.h"
#include "update/RunLog.h"

#include "signing/PublicKey.h"
#include "signing/Signature.h"
#include "signing/SigningError.h"
#include "signing/Verify.h"

#include <curl/curl.h>

#include <QStringList>

#include <optional>

namespace update {

namespace {

struct SignatureDownload {
    // Collects the body across callback calls; tooLarge tells a refusal by size from other
    // transfer errors.
    QByteArray body;
    bool tooLarge = false;
};

std::size_t WriteSignature(char* data, std::size_t size, std::size_t count, void* user) {
    auto* download = static_cast<SignatureDownload*>(user);
    const std::size_t bytes = size * count;
    // Checked before appending, so the body never exceeds kSignatureLimit; a body of exactly that
    // size is accepted.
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
    // The handle still points at the local download, so its options are cleared before this
    // function returns. The status is read beforehand.
    curl_easy_reset(run.handle);
    qCInfo(lcUpdate).noquote() << "request" << url << "HTTP" << status << "curl" << result
                               << curl_easy_strerror(result) << "bytes" << download.body.size();
    // Tested before the curl result: the aborted write also makes curl report an error, whose
    // general text would hide the real cause.
    if (download.tooLarge)
        return QStringLiteral("files.xml.minisig is larger than %1 bytes").arg(kSignatureLimit);
    if (result != CURLE_OK)
        return QStringLiteral("files.xml.minisig could not be fetched: %1")
            .arg(QString::fromUtf8(curl_easy_strerror(result)));
    // By default libcurl counts an HTTP error answer as a completed transfer, so a 404 page would
    // otherwise be parsed as a signature.
    if (status >= 400)
        return QStringLiteral("files.xml.minisig could not be fetched: HTTP status %1").arg(status);
    body = std::move(download.body);
    return {};
}

} // namespace

// Takes the manifest exactly as fetched, because the signature covers bytes and a converted or
// re-encoded copy would not match. The body is fetched only when no signature is embedded.
QString SignatureRefusal(RunContext& run, const QByteArray& manifest) {
    QList<signing::PublicKey> keys;
    try {
        // A missing key is handed on as an empty array, just like a damaged one.
        keys = signing::PublicKeysFromBytes(run.settings.publicKey.value_or(QByteArray()));
    } catch (const signing::SigningError& e) {
        return QStringLiteral("the launcher's public key is damaged: %1").arg(e.message());
    }
    // The signature inside files.xml belongs to the very bytes fetched; files.xml.minisig is
    // for manifests that carry none.
    const std::optional<EmbeddedSignature> embedded = FindEmbeddedSignature(manifest);
    const QString source = embedded ? QStringLiteral("files.xml's signature comment")
                                    : QStringLiteral("files.xml.minisig");
    QByteArray text;
    if (embedded)
        text = embedded->text;
    else if (QString cause = FetchSignature(run, text); !cause.isEmpty())
        return cause;
    signing::Signature signature;
    try {
        // The source goes into the message so that the user can tell which of the two places held
        // the malformed signature.
        signature = signing::ParseSignature(text);
    } catch (const signing::SigningError& e) {
        return QStringLiteral("%1: %2").arg(source, e.message());
    }
    // Any key the launcher holds may have signed: the one whose id the signature names.
    const signing::PublicKey* key = &keys.front();
    // Without a match the first key stays selected and goes to verification; if several keys share
    // the id, the last one is used.
    for (const signing::PublicKey& candidate : keys)
        if (candidate.keyId == signature.keyId)
            key = &candidate;
    // An embedded signature covers only the first signedLength bytes of the manifest, while a
    // separate one covers the whole body.
    const QByteArrayView data = embedded ? QByteArrayView(manifest).first(embedded->signedLength)
                                         : QByteArrayView(manifest);
    const signing::Verification verification = signing::VerifySignature(*key, signature, data);
    if (!verification.valid()) {
        // Listing the ids held shows whether the manifest was signed with a key this launcher does
        // not have.
        QStringList held;
        for (const signing::PublicKey& k : keys)
            held << signing::FormatKeyId(k.keyId);
        return QStringLiteral("%1: %2 (the launcher holds %3)")
            .arg(source, verification.reason, held.join(QStringLiteral(", ")));
    }
    qCInfo(lcUpdate).noquote() << "files.xml verified with key" << signing::FormatKeyId(key->keyId)
                               << "from" << source
                               << "trusted comment:" << QString::fromUtf8(signature.trustedComment);
    return {};
}

namespace {

// The launcher's own entry counts only if it has a path. The first entry without a digest is named
// and ends the search.
QString MissingSha256Refusal(const FileSet& set, const File& self) {
    if (!self.path.isEmpty() && !self.sha256)
        return QStringLiteral("the signed files.xml gives no sha256 for the launcher (%1)")
            .arg(self.path);
    for (const File& file : set)
        if (!file.sha256)
            return QStringLiteral("the signed files.xml gives no sha256 for %1").arg(file.path);
    return {};
}

} // namespace

// The digests come first, so the replay check runs only on a manifest whose entries all carry one.
QString SignedManifestRefusal(const FileSet& set, const File& self, const ManifestRelease& release,
                              const InstalledRelease& installed) {
    if (QString cause = MissingSha256Refusal(set, self); !cause.isEmpty())
        return cause;
    return ReplayRefusal(set, release, installed);
}

} // namespace update
