/*
 * Decides whether a signed manifest may be used, with an empty string meaning acceptance and other
 * text giving the cause of refusal. SignatureRefusal checks the raw bytes against the launcher's
 * keys, taking the signature from the manifest itself or from a detached file.
 * SignedManifestRefusal works on the parsed entries: it first requires their sha256 values, then
 * hands over to ReplayRefusal.
 */
#include "update/trust/ManifestSignature.h"

#include "update/manifest/EmbeddedSignature.h"

#include "update/core/UpdateLog.h"

#include "signing/PublicKey.h"
#include "signing/Signature.h"
#include "signing/SigningError.h"
#include "signing/Verify.h"

#include <QStringList>

#include <functional>
#include <optional>

namespace update {

// fetchDetached is called only when the manifest embeds no signature. It fills its argument with
// the signature text and returns an empty string, or returns the cause that becomes the refusal.
QString SignatureRefusal(const std::optional<QByteArray>& publicKeys, const QByteArray& manifest,
                         const std::function<QString(QByteArray&)>& fetchDetached) {
    QList<signing::PublicKey> keys;
    try {
        keys = signing::PublicKeysFromBytes(publicKeys.value_or(QByteArray()));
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
    else if (QString cause = fetchDetached(text); !cause.isEmpty())
        return cause;
    signing::Signature signature;
    try {
        signature = signing::ParseSignature(text);
    } catch (const signing::SigningError& e) {
        return QStringLiteral("%1: %2").arg(source, e.message());
    }
    // Any key the launcher holds may have signed: the one whose id the signature names.
    const signing::PublicKey* key = &keys.front();
    // When no id matches, the first key stays selected, and the verification below still runs and
    // decides.
    for (const signing::PublicKey& candidate : keys)
        if (candidate.keyId == signature.keyId)
            key = &candidate;
    // An embedded signature covers only the bytes before signedLength: with 900 of 1000 bytes
    // signed, the first 900 are verified. A detached one covers the whole manifest.
    const QByteArrayView data = embedded ? QByteArrayView(manifest).first(embedded->signedLength)
                                         : QByteArrayView(manifest);
    const signing::Verification verification = signing::VerifySignature(*key, signature, data);
    if (!verification.valid()) {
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

// A launcher entry with an empty path counts as absent and needs no hash. In the set, a single
// file without one refuses the whole manifest.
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

QString SignedManifestRefusal(const FileSet& set, const File& self, const ManifestRelease& release,
                              const InstalledRelease& installed) {
    if (QString cause = MissingSha256Refusal(set, self); !cause.isEmpty())
        return cause;
    return ReplayRefusal(set, release, installed);
}

} // namespace update
