#include "platform/GuiThread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using platform::RunOnThreadOf;

namespace {

// Serves this thread's events until `done` is set (at most 20 s).
template <typename Done> bool ServeUntil(Done done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return done();
}

TEST(RunOnThreadOf, OnItsOwnThreadTheCallRunsAtOnce) {
    QObject context;
    bool ran = false;
    RunOnThreadOf(
        &context, [&] { ran = true; }, false);
    EXPECT_TRUE(ran);
}

// Calls from another thread run on the context's thread, in the order made; a waiting caller
// resumes only after its call ran, and sees what the call wrote.
TEST(RunOnThreadOf, CallsFromAnotherThreadRunThereInOrderAndWaitersSeeTheirResult) {
    QObject context;
    const std::thread::id gui = std::this_thread::get_id();
    std::vector<int> order; // GUI thread only
    bool allOnGui = true;
    std::atomic<bool> finished{false};
    int seenByWorker = -1;
    std::thread worker([&] {
        for (int i = 0; i < 200; ++i)
            RunOnThreadOf(
                &context,
                [&, i] {
                    allOnGui = allOnGui && std::this_thread::get_id() == gui;
                    order.push_back(i);
                },
                i % 50 == 49);
        int result = 0;
        RunOnThreadOf(
            &context, [&] { result = static_cast<int>(order.size()); }, true);
        seenByWorker = result;
        finished = true;
    });
    ASSERT_TRUE(ServeUntil([&] { return finished.load(); }));
    worker.join();
    EXPECT_TRUE(allOnGui);
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    EXPECT_EQ(seenByWorker, 200);
}

// A call whose context is gone by the time the thread serves it is dropped; the calls after it
// still run.
TEST(RunOnThreadOf, ACallForADeletedContextIsDropped) {
    auto doomed = std::make_unique<QObject>();
    QObject alive;
    std::atomic<bool> posted{false};
    std::atomic<bool> finished{false};
    bool doomedRan = false;
    bool aliveRan = false;
    std::thread worker([&] {
        RunOnThreadOf(
            doomed.get(), [&] { doomedRan = true; }, false);
        posted = true;
        RunOnThreadOf(
            &alive, [&] { aliveRan = true; }, true);
        finished = true;
    });
    while (!posted)
        QThread::msleep(1);
    doomed.reset();
    ASSERT_TRUE(ServeUntil([&] { return finished.load(); }));
    worker.join();
    EXPECT_FALSE(doomedRan);
    EXPECT_TRUE(aliveRan);
}

} // namespace
