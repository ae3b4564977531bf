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
    lanes_[0].digest = sha256_.get();
    lanes_[1].digest = md5_.get();
    if (!ownThread)
        return;
    threads_ = true;
    for (Lane& lane : lanes_)
        lane.thread = std::thread([this, &lane] { Run(lane); });
}

ContentDigests::~ContentDigests() {
    Stop();
}

void ContentDigests::Add(const QByteArray& bytes) {
    if (!threads_) {
        for (Lane& lane : lanes_)
            EVP_DigestUpdate(lane.digest, bytes.constData(),
                             static_cast<std::size_t>(bytes.size()));
        return;
    }
    std::unique_lock guard(lock_);
    changed_.wait(guard, [this] {
        return lanes_[0].queue.size() < kQueueDepth && lanes_[1].queue.size() < kQueueDepth;
    });
    for (Lane& lane : lanes_)
        lane.queue.push_back(bytes);
    changed_.notify_all();
}

void ContentDigests::Finish(Sha256* sha256, Md5* md5) {
    Stop();
    EVP_DigestFinal_ex(sha256_.get(), sha256->data(), nullptr);
    EVP_DigestFinal_ex(md5_.get(), md5->data(), nullptr);
}

void ContentDigests::Run(Lane& lane) {
    std::unique_lock guard(lock_);
    for (;;) {
        changed_.wait(guard, [&] { return !lane.queue.empty() || done_; });
        if (lane.queue.empty())
            return;
        const QByteArray next = std::move(lane.queue.front());
        lane.queue.pop_front();
        changed_.notify_all();
        guard.unlock();
        EVP_DigestUpdate(lane.digest, next.constData(), static_cast<std::size_t>(next.size()));
        guard.lock();
    }
}

// Everything added is digested before the threads end.
void ContentDigests::Stop() {
    if (!threads_)
        return;
    {
        std::lock_guard guard(lock_);
        done_ = true;
    }
    changed_.notify_all();
    for (Lane& lane : lanes_)
        if (lane.thread.joinable())
            lane.thread.join();
    threads_ = false;
}

} // namespace update
