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
PublicKey ParsePublicKey(QByteArrayView text);

// The 42 bytes the base64 line encodes ("Ed", key id, key): how a key is stored inside the
// launcher. fromBytes throws SigningError on any other length or algorithm.
QByteArray PublicKeyBytes(const PublicKey& key);
PublicKey PublicKeyFromBytes(QByteArrayView bytes);

// Several keys as the launcher stores them: their 42-byte forms one after the other. Throws
// SigningError when the bytes are empty or not whole keys.
QList<PublicKey> PublicKeysFromBytes(QByteArrayView bytes);
QByteArray PublicKeysBytes(const QList<PublicKey>& keys);

// A public-key file that minisign reads.
QByteArray FormatPublicKey(const PublicKey& key);

} // namespace signing
