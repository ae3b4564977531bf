#pragma once

#include "update/core/File.h"

#include <cstddef>

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace update {

// SHA-256 of a file's decoded content, taken beside its MD5 for entries whose manifest line
// carries one: MD5 alone is not a safe link between a signed manifest and a file.
class ContentSha256 {
public:
    ContentSha256();
    ~ContentSha256();
    ContentSha256(const ContentSha256&) = delete;
    ContentSha256& operator=(const ContentSha256&) = delete;

    // Starts over for `entry`; hashing is skipped when the entry gives no SHA-256.
    void Start(const File& entry);
    void Update(const void* data, std::size_t size);
    // True when the entry gives no SHA-256 or the content hashed since Start matches it.
    bool Matches(const File& entry);

private:
    EVP_MD_CTX* ctx_;
    bool active_ = false;
};

} // namespace update
