#pragma once

// The OpenSSL calls the key and signature code needs; every failure inside OpenSSL throws
// SigningError with OpenSSL's reason.

#include <QByteArrayView>

#include <array>

namespace signing::detail {

using Seed = std::array<unsigned char, 32>;
using Ed25519Public = std::array<unsigned char, 32>;
using Ed25519Signature = std::array<unsigned char, 64>;
using Blake2b512 = std::array<unsigned char, 64>;

Ed25519Public PublicKeyOfSeed(const Seed& seed);
Ed25519Signature Ed25519Sign(const Seed& seed, QByteArrayView message);
// False for a signature that does not verify, including one OpenSSL cannot even decode.
bool Ed25519Verify(const Ed25519Public& key, const Ed25519Signature& signature,
                   QByteArrayView message);
Blake2b512 Blake2b512Of(QByteArrayView data);

} // namespace signing::detail
