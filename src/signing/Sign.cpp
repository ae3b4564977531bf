/*
 * Builds a complete signature in two passes with the same seed: the first signs the BLAKE2b-512
 * hash of the data, the second signs that result joined with the trusted comment.
 */
#include "signing/Sign.h"

#include "Ed25519.h"
#include "MinisignText.h"

namespace signing {

Signature SignData(const SecretKey& key, QByteArrayView data, QByteArrayView trustedComment,
                   QByteArrayView untrustedComment) {
    detail::RequireOneLine(trustedComment, QStringLiteral("trusted comment"));
    detail::RequireOneLine(untrustedComment, QStringLiteral("untrusted comment"));

    Signature sig;
    sig.kind = SignatureKind::Prehashed;
    sig.keyId = key.keyId();
    sig.untrustedComment = untrustedComment.toByteArray();
    sig.trustedComment = trustedComment.toByteArray();
    const detail::Blake2b512 hash = detail::Blake2b512Of(data);
    sig.signature = detail::Ed25519Sign(
        key.seed(), QByteArrayView(reinterpret_cast<const char*>(hash.data()), hash.size()));
    // The 64 signature bytes come first and the comment follows with no separator; VerifySignature
    // rebuilds the same sequence.
    QByteArray global(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
    global += sig.trustedComment;
    sig.globalSignature = detail::Ed25519Sign(key.seed(), global);
    return sig;
}

} // namespace signing
