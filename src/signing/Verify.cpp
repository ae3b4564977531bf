/*
 * Checks a signature in three steps and returns at the first that fails: key id, then data, then
 * trusted comment. The verdict therefore names the earliest failure, and a later step can rely on
 * the ones before it.
 */
#include "signing/Verify.h"

#include "Ed25519.h"

namespace signing {

namespace {
QByteArrayView View(const std::array<unsigned char, 64>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())};
}
} // namespace

Verification VerifySignature(const PublicKey& key, const Signature& sig, QByteArrayView data) {
    if (sig.keyId != key.keyId)
        return {Verdict::OtherKey,
                QStringLiteral("signed with key %1, but the launcher trusts key %2")
                    .arg(FormatKeyId(sig.keyId), FormatKeyId(key.keyId))};

    // The hash is a temporary that View only points into; it lives until the end of this full
    // expression, so keep the calls nested.
    const bool dataSigned =
        sig.kind == SignatureKind::Prehashed
            ? detail::Ed25519Verify(key.key, sig.signature, View(detail::Blake2b512Of(data)))
            : detail::Ed25519Verify(key.key, sig.signature, data);
    if (!dataSigned)
        return {Verdict::BadSignature,
                QStringLiteral("the signature does not match the signed file")};

    QByteArray global = View(sig.signature).toByteArray();
    global += sig.trustedComment;
    if (!detail::Ed25519Verify(key.key, sig.globalSignature, global))
        return {Verdict::BadTrustedComment,
                QStringLiteral("the trusted comment does not match its signature")};
    return {Verdict::Valid, {}};
}

} // namespace signing
