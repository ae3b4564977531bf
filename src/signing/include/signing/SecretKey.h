#pragma once

#include "signing/KeyId.h"
#include "signing/PublicKey.h"

#include <QByteArrayView>

#include <array>

namespace signing {

// An unencrypted minisign secret key. The seed is wiped when the key is destroyed.
class SecretKey {
public:
    SecretKey(const KeyId& id, const std::array<unsigned char, 32>& seed,
              const std::array<unsigned char, 32>& publicKey);
    SecretKey(const SecretKey& other) = default;
    SecretKey& operator=(const SecretKey& other) = default;
    ~SecretKey();

    const KeyId& keyId() const { return id_; }
    const std::array<unsigned char, 32>& seed() const { return seed_; }
    PublicKey publicKey() const { return {id_, publicKey_}; }

private:
    KeyId id_;
    std::array<unsigned char, 32> seed_;
    std::array<unsigned char, 32> publicKey_;
};

// Reads the secret-key file that `minisign -G -W` writes. A password-protected key is refused
// with a message saying so; so is a key whose public half does not belong to its seed.
// Throws SigningError.
SecretKey ParseSecretKey(QByteArrayView text);

} // namespace signing
