#include "signing/SecretKey.h"

#include "Ed25519.h"
#include "MinisignText.h"
#include "signing/SigningError.h"

#include <openssl/crypto.h>

#include <algorithm>

namespace signing {

namespace {

// "Ed", KDF algorithm, checksum algorithm "B2", KDF salt, opslimit, memlimit, then the part a
// password would encrypt: key id, Ed25519 secret key (seed + public key), checksum.
constexpr qsizetype kdfOffset = 2;
constexpr qsizetype checksumAlgOffset = 4;
constexpr qsizetype keyIdOffset = 6 + 32 + 8 + 8;
constexpr qsizetype seedOffset = keyIdOffset + 8;
constexpr qsizetype publicOffset = seedOffset + 32;
constexpr qsizetype rawSize = publicOffset + 32 + 32;

const QString what = QStringLiteral("secret key");

struct Wipe {
    QByteArray& bytes;
    ~Wipe() { OPENSSL_cleanse(bytes.data(), static_cast<std::size_t>(bytes.size())); }
};

} // namespace

SecretKey::SecretKey(const KeyId& id, const std::array<unsigned char, 32>& seed,
                     const std::array<unsigned char, 32>& publicKey)
    : id_(id), seed_(seed), publicKey_(publicKey) {}

SecretKey::~SecretKey() {
    OPENSSL_cleanse(seed_.data(), seed_.size());
}

SecretKey ParseSecretKey(QByteArrayView text) {
    const QList<QByteArrayView> lines = detail::SplitLines(text);
    if (lines.size() != 2)
        throw SigningError(QStringLiteral("Malformed secret key: expected a comment line and a "
                                          "key line, found %1 lines")
                               .arg(lines.size()));
    detail::AfterPrefix(lines[0], detail::untrustedPrefix, what);
    QByteArray raw = detail::DecodeBase64(lines[1], rawSize, what);
    const Wipe wipe{raw};

    if (raw.first(2) != "Ed")
        throw SigningError(QStringLiteral("Unsupported secret key: the algorithm is not Ed25519"));
    const QByteArray kdf = raw.sliced(kdfOffset, 2);
    if (kdf == "Sc")
        throw SigningError(QStringLiteral(
            "The secret key is encrypted with a password; use an unencrypted key "
            "(minisign -G -W makes one, minisign -C -W removes the password from this one)"));
    if (kdf != QByteArray(2, '\0'))
        throw SigningError(QStringLiteral("Unsupported secret key: unknown key derivation"));
    if (raw.sliced(checksumAlgOffset, 2) != "B2")
        throw SigningError(QStringLiteral("Unsupported secret key: unknown checksum algorithm"));

    KeyId id;
    detail::Seed seed;
    detail::Ed25519Public publicKey;
    std::copy_n(raw.constData() + keyIdOffset, id.size(), id.begin());
    std::copy_n(raw.constData() + seedOffset, seed.size(), seed.begin());
    std::copy_n(raw.constData() + publicOffset, publicKey.size(), publicKey.begin());
    // The BLAKE2b-256 checksum cannot be computed with OpenSSL 3.0 (no digest size parameter
    // before 3.2), and unencrypted keys may leave it zero. The public half derived from the
    // seed is the stronger check that the key is whole.
    const bool whole = detail::PublicKeyOfSeed(seed) == publicKey;
    SecretKey key(id, seed, publicKey);
    OPENSSL_cleanse(seed.data(), seed.size());
    if (!whole)
        throw SigningError(QStringLiteral("Damaged secret key: its public half does not belong "
                                          "to its secret half"));
    return key;
}

} // namespace signing
