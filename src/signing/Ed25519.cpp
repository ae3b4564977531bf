/*
 * Wraps OpenSSL's EVP interface for Ed25519 keys and signatures and for BLAKE2b-512 hashes. Each
 * call builds its key and context afresh and frees them through unique_ptr, also when an exception
 * is thrown. Failures go through fail, which turns OpenSSL's error queue into a SigningError,
 * while a signature that does not verify is an ordinary false.
 */
#include "Ed25519.h"

#include "signing/SigningError.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

namespace signing::detail {

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// Call this straight after the failing function, before another OpenSSL call can add to the queue.
[[noreturn]] void fail(const char* call) {
    char text[256] = "no reason given";
    // Takes the oldest queued error; with an empty queue the default text stays.
    if (const unsigned long code = ERR_get_error())
        ERR_error_string_n(code, text, sizeof text);
    // The queue belongs to the thread, so leftovers would be reported as the reason for a later,
    // unrelated failure.
    ERR_clear_error();
    throw SigningError(
        QStringLiteral("OpenSSL %1 failed: %2").arg(QLatin1String(call), QString::fromUtf8(text)));
}

const unsigned char* Bytes(QByteArrayView view) {
    return reinterpret_cast<const unsigned char*>(view.data());
}

Pkey PrivateKey(const Seed& seed) {
    // Ed25519's raw private key is the 32-byte seed itself; OpenSSL derives the public half from
    // it.
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
    if (!key)
        fail("EVP_PKEY_new_raw_private_key");
    return key;
}

MdCtx NewContext() {
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx)
        fail("EVP_MD_CTX_new");
    return ctx;
}

} // namespace

Ed25519Public PublicKeyOfSeed(const Seed& seed) {
    const Pkey key = PrivateKey(seed);
    Ed25519Public out{};
    // Goes in as the buffer's size and comes back as the number of bytes written, hence the check
    // afterwards.
    std::size_t length = out.size();
    if (EVP_PKEY_get_raw_public_key(key.get(), out.data(), &length) != 1 || length != out.size())
        fail("EVP_PKEY_get_raw_public_key");
    return out;
}

Ed25519Signature Ed25519Sign(const Seed& seed, QByteArrayView message) {
    const Pkey key = PrivateKey(seed);
    const MdCtx ctx = NewContext();
    Ed25519Signature out{};
    std::size_t length = out.size();
    // Ed25519 hashes internally: no digest is named.
    if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        fail("EVP_DigestSignInit");
    // Signs the whole message in one call, as OpenSSL requires for Ed25519, so the message must be
    // in memory complete.
    if (EVP_DigestSign(ctx.get(), out.data(), &length, Bytes(message),
                       static_cast<std::size_t>(message.size())) != 1 ||
        length != out.size())
        fail("EVP_DigestSign");
    return out;
}

bool Ed25519Verify(const Ed25519Public& key, const Ed25519Signature& signature,
                   QByteArrayView message) {
    const Pkey pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    // A key that cannot be loaded throws; it does not count as a failed verification.
    if (!pkey)
        fail("EVP_PKEY_new_raw_public_key");
    const MdCtx ctx = NewContext();
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        fail("EVP_DigestVerifyInit");
    const int result = EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                                        Bytes(message), static_cast<std::size_t>(message.size()));
    // 0 is a wrong signature, a negative value one OpenSSL refused to decode: both are
    // answers about the signature, not failures of OpenSSL.
    ERR_clear_error();
    return result == 1;
}

Blake2b512 Blake2b512Of(QByteArrayView data) {
    Blake2b512 out{};
    // Output only: EVP_Digest writes the digest's size here, which must be the 64 bytes of the
    // array.
    unsigned int length = 0;
    if (EVP_Digest(data.data(), static_cast<std::size_t>(data.size()), out.data(), &length,
                   EVP_blake2b512(), nullptr) != 1 ||
        length != out.size())
        fail("EVP_Digest(BLAKE2b-512)");
    return out;
}

} // namespace signing::detail
