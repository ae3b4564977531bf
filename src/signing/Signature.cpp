/*
 * Converts between the four-line text of a signature and the Signature struct. ParseSignature
 * checks the line count, the prefixes, the decoded sizes and the algorithm tag, and throws on the
 * first mismatch; FormatSignature writes the same layout back. Nothing is verified here: that is
 * left to VerifySignature.
 */
#include "signing/Signature.h"

#include "MinisignText.h"
#include "signing/SigningError.h"

#include <algorithm>

namespace signing {

namespace {
// Algorithm tag, key id and signature: 74 bytes once decoded.
constexpr qsizetype signatureLineSize = 2 + 8 + 64;
const QString what = QStringLiteral("signature");

QByteArray Prefixed(QByteArrayView prefix, const QByteArray& text) {
    return QByteArray(prefix.data(), prefix.size()) + text + '\n';
}
} // namespace

Signature ParseSignature(QByteArrayView text) {
    const QList<QByteArrayView> lines = detail::SplitLines(text);
    if (lines.size() != 4)
        throw SigningError(
            QStringLiteral("Malformed signature: expected 4 lines, found %1").arg(lines.size()));

    Signature sig;
    sig.untrustedComment =
        detail::AfterPrefix(lines[0], detail::untrustedPrefix, what).toByteArray();
    const QByteArray raw = detail::DecodeBase64(lines[1], signatureLineSize, what);
    // The two tags differ only in the case of the second letter, so the comparison must stay
    // case-sensitive.
    if (raw.first(2) == "ED")
        sig.kind = SignatureKind::Prehashed;
    else if (raw.first(2) == "Ed")
        sig.kind = SignatureKind::Legacy;
    else
        throw SigningError(QStringLiteral("Unsupported signature algorithm"));
    // Fixed offsets into the 74 bytes: the id fills bytes 2 to 9, the signature bytes 10 to 73.
    std::copy_n(raw.constData() + 2, sig.keyId.size(), sig.keyId.begin());
    std::copy_n(raw.constData() + 10, sig.signature.size(), sig.signature.begin());

    sig.trustedComment = detail::AfterPrefix(lines[2], detail::trustedPrefix, what).toByteArray();
    const QByteArray global =
        detail::DecodeBase64(lines[3], sig.globalSignature.size(), QStringLiteral("signature"));
    std::copy_n(global.constData(), global.size(), sig.globalSignature.begin());
    return sig;
}

QByteArray FormatSignature(const Signature& sig) {
    QByteArray raw(sig.kind == SignatureKind::Prehashed ? "ED" : "Ed");
    raw.append(reinterpret_cast<const char*>(sig.keyId.data()), sig.keyId.size());
    raw.append(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
    const QByteArray global(reinterpret_cast<const char*>(sig.globalSignature.data()),
                            sig.globalSignature.size());
    return Prefixed(detail::untrustedPrefix, sig.untrustedComment) + raw.toBase64() + '\n' +
           Prefixed(detail::trustedPrefix, sig.trustedComment) + global.toBase64() + '\n';
}

} // namespace signing
