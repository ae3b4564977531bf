#pragma once

#include "signing/KeyId.h"

#include <QByteArray>
#include <QByteArrayView>

#include <QList>

#include <array>

namespace signing {

struct PublicKey {
    KeyId keyId{};
    std::array<unsigned char, 32> key{}; // Ed25519 public key

    bool operator==(const PublicKey&) const = default;
};

// Reads minisign's public-key file ("untrusted comment: ..." line, then the base64 line), or
// the base64 line alone as `minisign -P` takes it. Throws SigningError.
PublicKey parsePublicKey(QByteArrayView text);

// The 42 bytes the base64 line encodes ("Ed", key id, key): how a key is stored inside the
// launcher. fromBytes throws SigningError on any other length or algorithm.
QByteArray publicKeyBytes(const PublicKey& key);
PublicKey publicKeyFromBytes(QByteArrayView bytes);

// Several keys as the launcher stores them: their 42-byte forms one after the other. Throws
// SigningError when the bytes are empty or not whole keys.
QList<PublicKey> publicKeysFromBytes(QByteArrayView bytes);
QByteArray publicKeysBytes(const QList<PublicKey>& keys);

// A public-key file that minisign reads.
QByteArray formatPublicKey(const PublicKey& key);

} // namespace signing
