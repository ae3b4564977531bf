// Feeds arbitrary bytes to the minisign parsers: every input must end in a parsed value or a
// SigningError, and a parsed signature must survive being written and read again.
#include "signing/PublicKey.h"
#include "signing/Signature.h"
#include "signing/SigningError.h"
#include "signing/Verify.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        const signing::Signature sig = signing::parseSignature(input);
        if (signing::parseSignature(signing::formatSignature(sig)) != sig)
            __builtin_trap();
        // A key with the signature's own id reaches both Ed25519 checks.
        signing::PublicKey key;
        key.keyId = sig.keyId;
        key.key.fill(0x5a);
        if (signing::verifySignature(key, sig, input).valid())
            __builtin_trap(); // no input can be signed by a key nobody holds
    } catch (const signing::SigningError&) {
    }
    try {
        signing::parsePublicKey(input);
    } catch (const signing::SigningError&) {
    }
    return 0;
}
