/*
 * Runs jobs on a fixed set of threads, with one pool shared through Instance. Submit queues a job
 * under the mutex and wakes a worker; jobs are taken in the order they came but may finish in
 * another.
 */
#include "update/codec/BlockDecodePool.h"

#include <algorithm>

namespace update {

BlockDecodePool& BlockDecodePool::Instance() {
    // hardware_concurrency may return 0, and a pool without workers would leave its jobs waiting
    // forever.
    static BlockDecodePool pool(std::max(1u, std::thread::hardware_concurrency()));
    return pool;
}

BlockDecodePool::BlockDecodePool(unsigned workers) {
    threads_.reserve(workers);
    for (unsigned i = 0; i < workers; ++i)
        threads_.emplace_back([this] { Work(); });
}

BlockDecodePool::~BlockDecodePool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
}

void BlockDecodePool::Submit(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void BlockDecodePool::Work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // Checked before the queue: on shutdown, waiting jobs are dropped, while the
            // destructor's join waits for running ones.
            if (stopping_)
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Runs with the mutex released, so other workers can take jobs meanwhile.
        job();
    }
}

} // namespace update
