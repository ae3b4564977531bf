// Feeds arbitrary bytes to the minisign parsers: every input must end in a parsed value or a
// SigningError, and a parsed signature must survive being written and read again. The same
// bytes as a manifest with a signature comment at its end: what is found lies inside the
// input, and embedding it again finds it again.
#include "signing/PublicKey.h"
#include "signing/Signature.h"
#include "signing/SigningError.h"
#include "signing/Verify.h"
#include "update/manifest/EmbeddedSignature.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        const signing::Signature sig = signing::ParseSignature(input);
        if (signing::ParseSignature(signing::FormatSignature(sig)) != sig)
            __builtin_trap();
        // A key with the signature's own id reaches both Ed25519 checks.
        signing::PublicKey key;
        key.keyId = sig.keyId;
        key.key.fill(0x5a);
        if (signing::VerifySignature(key, sig, input).valid())
            __builtin_trap(); // no input can be signed by a key nobody holds
    } catch (const signing::SigningError&) {
    }
    try {
        signing::ParsePublicKey(input);
    } catch (const signing::SigningError&) {
    }
    try {
        signing::PublicKeysFromBytes(input);
    } catch (const signing::SigningError&) {
    }
    if (const auto embedded = update::FindEmbeddedSignature(input)) {
        if (embedded->signedLength < 0 || embedded->signedLength + embedded->text.size() > size)
            __builtin_trap();
        try {
            signing::ParseSignature(embedded->text);
        } catch (const signing::SigningError&) {
        }
        const QByteArrayView prefix = input.first(embedded->signedLength);
        const QByteArray again = update::EmbedSignature(prefix, embedded->text);
        if (!again.isEmpty()) {
            const auto found = update::FindEmbeddedSignature(again);
            if (!found || found->signedLength != embedded->signedLength ||
                !found->text.startsWith(embedded->text))
                __builtin_trap();
        }
    }
    return 0;
}
