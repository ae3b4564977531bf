#pragma once

#include "platform/ThreadSync.h"

#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace update {

// The workers that decode bzip2 blocks, one per core, shared by every transfer of the process:
// when one large file is left, all cores work on it.
class BlockDecodePool {
public:
    static BlockDecodePool& Instance();

    explicit BlockDecodePool(unsigned workers);
    ~BlockDecodePool();
    BlockDecodePool(const BlockDecodePool&) = delete;
    BlockDecodePool& operator=(const BlockDecodePool&) = delete;

    // Runs `job` on a worker, in the order jobs were given. A job must not throw.
    void Submit(std::function<void()> job);
    unsigned workers() const { return static_cast<unsigned>(threads_.size()); }

private:
    void Work();

    platform::Mutex mutex_;
    platform::ConditionVariable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace update
