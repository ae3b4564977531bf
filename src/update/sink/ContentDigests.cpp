#include "update/sink/ContentDigests.h"

#include <openssl/evp.h>

namespace update {

namespace {
// Buffers the digests may fall behind the writer: a few chunks' worth, not the file.
constexpr std::size_t kQueueDepth = 16;
} // namespace

void ContentDigests::FreeDigest::operator()(EVP_MD_CTX* c) const {
    EVP_MD_CTX_free(c);
}

ContentDigests::ContentDigests(bool ownThread) : sha256_(EVP_MD_CTX_new()), md5_(EVP_MD_CTX_new()) {
    if (!ok() || EVP_DigestInit_ex(sha256_.get(), EVP_sha256(), nullptr) != 1 ||
        EVP_DigestInit_ex(md5_.get(), EVP_md5(), nullptr) != 1) {
        sha256_.reset();
        md5_.reset();
        return;
    }
    if (ownThread)
        thread_ = std::thread([this] { Run(); });
}

ContentDigests::~ContentDigests() {
    Stop();
}

void ContentDigests::Add(const QByteArray& bytes) {
    if (!thread_.joinable()) {
        Digest(bytes);
        return;
    }
    std::unique_lock guard(lock_);
    changed_.wait(guard, [this] { return queue_.size() < kQueueDepth; });
    queue_.push_back(bytes);
    changed_.notify_all();
}

void ContentDigests::Finish(Sha256* sha256, Md5* md5) {
    Stop();
    EVP_DigestFinal_ex(sha256_.get(), sha256->data(), nullptr);
    EVP_DigestFinal_ex(md5_.get(), md5->data(), nullptr);
}

void ContentDigests::Digest(const QByteArray& bytes) {
    const auto n = static_cast<std::size_t>(bytes.size());
    EVP_DigestUpdate(sha256_.get(), bytes.constData(), n);
    EVP_DigestUpdate(md5_.get(), bytes.constData(), n);
}

void ContentDigests::Run() {
    std::unique_lock guard(lock_);
    for (;;) {
        changed_.wait(guard, [this] { return !queue_.empty() || done_; });
        if (queue_.empty())
            return;
        const QByteArray next = std::move(queue_.front());
        queue_.pop_front();
        changed_.notify_all();
        guard.unlock();
        Digest(next);
        guard.lock();
    }
}

// Everything added is digested before the thread ends.
void ContentDigests::Stop() {
    if (!thread_.joinable())
        return;
    {
        std::lock_guard guard(lock_);
        done_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

} // namespace update
