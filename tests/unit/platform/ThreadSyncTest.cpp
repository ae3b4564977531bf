// The lock and condition variable the engine's threads share (on Windows the system's own).
#include "platform/ThreadSync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(ThreadSync, TheLockKeepsOthersOutAndTryLockSaysSo) {
    platform::Mutex mutex;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                std::lock_guard guard(mutex);
                ++counter;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(counter, 8 * 20000);

    std::unique_lock held(mutex);
    bool taken = true;
    std::thread([&] { taken = mutex.try_lock(); }).join();
    EXPECT_FALSE(taken);
    held.unlock();
    std::thread([&] {
        taken = mutex.try_lock();
        if (taken)
            mutex.unlock();
    }).join();
    EXPECT_TRUE(taken);
}

TEST(ThreadSync, WaitForEndsAtItsTimeOrWhenTheStateHolds) {
    platform::Mutex mutex;
    platform::ConditionVariable changed;
    std::unique_lock lock(mutex);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(changed.wait_for(lock, 30ms, [] { return false; }));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
    EXPECT_TRUE(changed.wait_for(lock, 0ms, [] { return true; }));

    bool ready = false;
    std::thread setter([&] {
        std::this_thread::sleep_for(20ms);
        std::lock_guard guard(mutex);
        ready = true;
        changed.notify_one();
    });
    // Long enough that only the notification can end it on time.
    EXPECT_TRUE(changed.wait_for(lock, 1h, [&] { return ready; }));
    lock.unlock();
    setter.join();
}

// The pattern of the end-of-phase flush: workers take queued items while someone drains, and
// the drain waits until the queue is empty and nothing is in hand, each side waking the other
// on one variable. A lost wake-up leaves both waiting (the test then never ends).
TEST(ThreadSync, ADrainAndItsWorkersNeverWaitForEachOther) {
    platform::Mutex mutex;
    platform::ConditionVariable changed;
    std::deque<int> queue;
    int busy = 0;
    int draining = 0;
    bool stopping = false;
    std::atomic<long> taken{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&] {
            std::unique_lock lock(mutex);
            for (;;) {
                changed.wait(lock, [&] { return stopping || (!queue.empty() && draining > 0); });
                if (stopping)
                    return;
                queue.pop_front();
                ++busy;
                lock.unlock();
                taken.fetch_add(1, std::memory_order_relaxed);
                lock.lock();
                --busy;
                changed.notify_all();
            }
        });
    long added = 0;
    for (int round = 0; round < 5000; ++round) {
        std::unique_lock lock(mutex);
        for (int i = 0; i < round % 7; ++i, ++added)
            queue.push_back(i);
        ++draining;
        changed.notify_all();
        changed.wait(lock, [&] { return queue.empty() && busy == 0; });
        --draining;
        EXPECT_EQ(taken.load(), added);
    }
    {
        std::lock_guard guard(mutex);
        stopping = true;
    }
    changed.notify_all();
    for (auto& worker : workers)
        worker.join();
}

} // namespace
