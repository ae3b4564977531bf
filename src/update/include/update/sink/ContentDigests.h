#pragma once

#include "platform/ThreadSync.h"
#include "update/core/File.h"

#include <QByteArray>

#include <deque>
#include <memory>
#include <mutex>
#include <thread>

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace update {

// The MD5 and SHA-256 of a file's content as it is written. For a large file the two digests
// take longer than reading, decoding and checking its chunks, so they can run on a thread each,
// a few buffers behind the writer (MD5 alone is the slower of the two).
class ContentDigests {
public:
    explicit ContentDigests(bool ownThread);
    ~ContentDigests();
    ContentDigests(const ContentDigests&) = delete;
    ContentDigests& operator=(const ContentDigests&) = delete;

    // False when the digests could not be set up (no memory).
    bool ok() const { return sha256_ && md5_; }
    // Takes the next bytes of the content (shared, not copied: they must not change after).
    void Add(const QByteArray& bytes);
    // The digests of everything added.
    void Finish(Sha256* sha256, Md5* md5);

private:
    struct FreeDigest {
        void operator()(EVP_MD_CTX* c) const;
    };
    // One digest's buffers still to take, and its thread.
    struct Lane {
        EVP_MD_CTX* digest = nullptr;
        std::deque<QByteArray> queue;
        std::thread thread;
    };
    void Run(Lane& lane);
    void Stop();

    std::unique_ptr<EVP_MD_CTX, FreeDigest> sha256_;
    std::unique_ptr<EVP_MD_CTX, FreeDigest> md5_;
    platform::Mutex lock_;
    platform::ConditionVariable changed_;
    Lane lanes_[2];
    bool threads_ = false;
    bool done_ = false;
};

} // namespace update
