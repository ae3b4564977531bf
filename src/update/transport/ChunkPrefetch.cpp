/*
 * Reads and decodes chunks on several threads ahead of a consumer that takes them in list order.
 * Work claims the next index, waits for that chunk to arrive if arrivals are tracked, and files
 * the result in ready_; Take removes it, which moves the window on. One lock guards the counters
 * and results, and is released while a chunk is read.
 */
#include "update/transport/ChunkPrefetch.h"

#include "update/transport/ChunkArrivals.h"
#include "update/transport/ChunkStore.h"

namespace update {

namespace {
// How far ahead of the assembly the threads may read: at most this many decoded chunks wait.
constexpr std::size_t kWindow = 32;
} // namespace

ChunkPrefetch::ChunkPrefetch(const ChunkStore& store, std::vector<ChunkRef> chunks,
                             std::size_t threads, const ChunkArrivals* arrivals)
    : store_(store), chunks_(std::move(chunks)), arrivals_(arrivals) {
    for (std::size_t i = 0; i < threads && i < chunks_.size(); ++i)
        threads_.emplace_back([this] { Work(); });
}

// stopping_ is set before Interrupt, so a thread woken inside ChunkArrivals::Wait sees it and
// returns; otherwise join could hang.
ChunkPrefetch::~ChunkPrefetch() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (arrivals_)
        arrivals_->Interrupt();
    for (std::thread& thread : threads_)
        thread.join();
}

std::optional<QByteArray> ChunkPrefetch::Take(const ChunkRef& chunk) {
    std::unique_lock guard(lock_);
    // A chunk asked for out of list order gets nothing, and the position stays where it was.
    if (taken_ >= chunks_.size() || !(chunks_[taken_] == chunk))
        return std::nullopt;
    const std::size_t index = taken_;
    changed_.wait(guard, [&] { return ready_.count(index) != 0; });
    auto node = ready_.extract(index);
    ++taken_;
    changed_.notify_all();
    return std::move(node.mapped());
}

void ChunkPrefetch::Work() {
    std::unique_lock guard(lock_);
    for (;;) {
        changed_.wait(guard, [this] {
            // With taken_ at 10, indexes up to 41 may be claimed.
            return stopping_ || handedOut_ >= chunks_.size() || handedOut_ < taken_ + kWindow;
        });
        if (stopping_ || handedOut_ >= chunks_.size())
            return;
        const std::size_t index = handedOut_++;
        guard.unlock();
        std::optional<QByteArray> bytes;
        if (!arrivals_ || arrivals_->Wait(chunks_[index].digest, stopping_))
            if (const std::optional<QByteArray> frame = store_.Read(chunks_[index].digest))
                bytes = DecodeNamedChunk(*frame, chunks_[index]);
        guard.lock();
        // A failed read is filed as an empty optional, or Take would wait for this index forever.
        ready_[index] = std::move(bytes);
        changed_.notify_all();
    }
}

} // namespace update
