/*
 * Hashes an entry's content with SHA-256 as it streams past. For an entry that lists no such
 * digest nothing is hashed and the content counts as matching. Call Start, then Update for each
 * piece in order, then Matches once; one context serves entry after entry.
 */
#include "update/sink/ContentSha256.h"

#include "platform/Exception.h"
#include "update/core/UpdateLog.h"

#include <openssl/evp.h>

namespace update {

ContentSha256::ContentSha256() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_)
        throw platform::Exception(QStringLiteral("EVP_MD_CTX_new failed for SHA-256"));
}

ContentSha256::~ContentSha256() {
    EVP_MD_CTX_free(ctx_);
}

void ContentSha256::Start(const File& entry) {
    active_ = entry.sha256.has_value();
    if (active_ && EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1)
        throw platform::Exception(QStringLiteral("SHA-256 init failed"));
}

void ContentSha256::Update(const void* data, std::size_t size) {
    if (active_ && EVP_DigestUpdate(ctx_, data, size) != 1)
        throw platform::Exception(QStringLiteral("SHA-256 update failed"));
}

bool ContentSha256::Matches(const File& entry) {
    if (!entry.sha256)
        return true;
    if (!active_)
        return false; // started for another entry: never vouch for content not hashed
    Sha256 digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx_, digest.data(), &length) != 1 || length != digest.size())
        throw platform::Exception(QStringLiteral("SHA-256 final failed"));
    // The context is finished and takes no more data, so a second Matches for an entry with a
    // digest returns false until Start is called again.
    active_ = false;
    if (digest == *entry.sha256)
        return true;
    qCWarning(lcUpdate).noquote() << "SHA-256 of" << entry.path << "differs from files.xml";
    return false;
}

} // namespace update
