#include "PendingFlushes.h"
#include "platform/ThreadSync.h"

#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace platform::pending_flushes {

namespace {

// Flushes at once at the end: a drive takes several in its stride, and Wine's fsyncs go to one
// journal commit together.
constexpr std::size_t kThreads = 4;
// Handles held at most before the flushes start without waiting for the end: each is a kernel
// object of its own.
constexpr std::size_t kMaxPending = 4096;

class Flusher {
public:
    void Add(HANDLE handle) {
        bool flush = false;
        {
            std::lock_guard guard(lock_);
            queue_.push_back(handle);
            flush = queue_.size() > kMaxPending;
            if (flush)
                StartThreads();
        }
        if (flush)
            changed_.notify_all();
    }

    bool Drain() {
        std::unique_lock guard(lock_);
        Flush(guard);
        const DWORD error = std::exchange(failure_, ERROR_SUCCESS);
        if (error != ERROR_SUCCESS)
            ::SetLastError(error);
        return error == ERROR_SUCCESS;
    }

    void Settle() {
        std::unique_lock guard(lock_);
        Flush(guard);
    }

private:
    void Flush(std::unique_lock<platform::Mutex>& guard) {
        if (queue_.empty() && busy_ == 0)
            return;
        ++draining_;
        StartThreads();
        changed_.notify_all();
        changed_.wait(guard, [this] { return queue_.empty() && busy_ == 0; });
        --draining_;
    }

    // Under the lock.
    void StartThreads() {
        while (threads_.size() < kThreads && threads_.size() < queue_.size())
            threads_.emplace_back([this] { Work(); });
    }

    // Runs until the process ends: the threads hold nothing a later Drain does not wait for.
    void Work() {
        std::unique_lock guard(lock_);
        for (;;) {
            changed_.wait(guard, [this] {
                return !queue_.empty() && (draining_ > 0 || queue_.size() > kMaxPending / 2);
            });
            const HANDLE handle = queue_.front();
            queue_.pop_front();
            ++busy_;
            guard.unlock();
            DWORD error = ERROR_SUCCESS;
            if (!::FlushFileBuffers(handle))
                error = ::GetLastError();
            if (!::CloseHandle(handle) && error == ERROR_SUCCESS)
                error = ::GetLastError();
            guard.lock();
            --busy_;
            if (error != ERROR_SUCCESS && failure_ == ERROR_SUCCESS)
                failure_ = error;
            changed_.notify_all();
        }
    }

    platform::Mutex lock_;
    platform::ConditionVariable changed_;
    std::deque<HANDLE> queue_;
    std::size_t busy_ = 0;
    int draining_ = 0;
    DWORD failure_ = ERROR_SUCCESS;
    std::vector<std::thread> threads_;
};

// Never destroyed: its threads may still wait on it while the process exits.
Flusher& TheFlusher() {
    static Flusher* flusher = new Flusher;
    return *flusher;
}

} // namespace

void Add(HANDLE handle) {
    TheFlusher().Add(handle);
}

bool Drain() {
    return TheFlusher().Drain();
}

void Settle() {
    TheFlusher().Settle();
}

} // namespace platform::pending_flushes
