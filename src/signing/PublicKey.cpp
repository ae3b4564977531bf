/*
 * Converts public keys between a fixed 42-byte layout, one or more such keys back to back, and
 * minisign's text form. Parsing text strips the comment and base64 and then goes through
 * PublicKeyFromBytes, so both forms get the same size and algorithm checks. Writing goes through
 * PublicKeyBytes in the same way.
 */
#include "signing/PublicKey.h"

#include "MinisignText.h"
#include "signing/SigningError.h"

#include <algorithm>

namespace signing {

namespace {
// Two bytes of algorithm, eight of key id and 32 of key: the id starts at offset 2 and the key at
// 10.
constexpr qsizetype rawSize = 2 + 8 + 32;
const QString what = QStringLiteral("public key");
} // namespace

PublicKey PublicKeyFromBytes(QByteArrayView bytes) {
    // Must come first, since the reads below rely on all 42 bytes being there.
    if (bytes.size() != rawSize)
        throw SigningError(QStringLiteral("Malformed public key: %1 bytes where %2 were expected")
                               .arg(bytes.size())
                               .arg(rawSize));
    if (bytes.first(2) != QByteArrayView("Ed"))
        throw SigningError(QStringLiteral("Unsupported public key: the algorithm is not Ed25519"));
    PublicKey key;
    std::copy_n(bytes.data() + 2, key.keyId.size(), key.keyId.begin());
    std::copy_n(bytes.data() + 10, key.key.size(), key.key.begin());
    return key;
}

QList<PublicKey> PublicKeysFromBytes(QByteArrayView bytes) {
    // Empty input is an error, so the empty result PublicKeysBytes gives for an empty list cannot
    // be read back.
    if (bytes.isEmpty() || bytes.size() % rawSize != 0)
        throw SigningError(
            QStringLiteral("Malformed public keys: %1 bytes are not whole keys of %2 bytes")
                .arg(bytes.size())
                .arg(rawSize));
    QList<PublicKey> keys;
    // 84 bytes give two keys, at offsets 0 and 42; one bad key throws and fails the whole list.
    for (qsizetype at = 0; at < bytes.size(); at += rawSize)
        keys.append(PublicKeyFromBytes(bytes.sliced(at, rawSize)));
    return keys;
}

QByteArray PublicKeysBytes(const QList<PublicKey>& keys) {
    QByteArray bytes;
    for (const PublicKey& key : keys)
        bytes += PublicKeyBytes(key);
    return bytes;
}

PublicKey ParsePublicKey(QByteArrayView text) {
    const QList<QByteArrayView> lines = detail::SplitLines(text);
    QByteArrayView base64;
    if (lines.size() == 1) {
        // A single line is taken as the bare base64 key, without a comment.
        base64 = lines[0];
    } else if (lines.size() == 2) {
        // Called for its check alone; the comment's text is dropped.
        detail::AfterPrefix(lines[0], detail::untrustedPrefix, what);
        base64 = lines[1];
    } else {
        throw SigningError(QStringLiteral("Malformed public key: expected a comment line and a "
                                          "key line, found %1 lines")
                               .arg(lines.size()));
    }
    return PublicKeyFromBytes(detail::DecodeBase64(base64, rawSize, what));
}

QByteArray PublicKeyBytes(const PublicKey& key) {
    QByteArray bytes("Ed");
    bytes.append(reinterpret_cast<const char*>(key.keyId.data()), key.keyId.size());
    bytes.append(reinterpret_cast<const char*>(key.key.data()), key.key.size());
    return bytes;
}

// ParsePublicKey reads this text back. The id in the comment is for people: parsing takes it from
// the base64 line.
QByteArray FormatPublicKey(const PublicKey& key) {
    return QByteArray(detail::untrustedPrefix.data(), detail::untrustedPrefix.size()) +
           "minisign public key " + FormatKeyId(key.keyId).toLatin1() + '\n' +
           PublicKeyBytes(key).toBase64() + '\n';
}

} // namespace signing
