#pragma once

#include "signing/KeyId.h"

#include <QByteArray>
#include <QByteArrayView>

#include <array>

namespace signing {

enum class SignatureKind {
    Legacy,    // "Ed": Ed25519 over the file itself
    Prehashed, // "ED": Ed25519 over the file's BLAKE2b-512 hash
};

// A detached minisign signature (a .minisig file).
struct Signature {
    QByteArray untrustedComment; // after "untrusted comment: "; covered by nothing
    SignatureKind kind = SignatureKind::Prehashed;
    KeyId keyId{};
    std::array<unsigned char, 64> signature{};
    QByteArray trustedComment; // after "trusted comment: "; covered by globalSignature
    std::array<unsigned char, 64> globalSignature{};

    bool operator==(const Signature&) const = default;
};

// Throws SigningError naming what is wrong: missing lines, wrong prefixes, base64 that does
// not decode to the expected size, an unknown algorithm, content after the fourth line.
Signature ParseSignature(QByteArrayView text);

// The four lines, each ended by a line feed.
QByteArray FormatSignature(const Signature& signature);

} // namespace signing
