#include "update/RunOrder.h"
#include "RecordingView.h"
#include "TestFiles.h"
#include "update/ManifestTransfer.h"
#include "update/PendingStatus.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

#include <cmath>

using namespace update;

namespace {

File Entry(const QString& path, std::int64_t size, double timestamp = 0.0, bool critical = false) {
    File f(critical, false, path, QString(32, '0'), size, timestamp);
    return f;
}

std::vector<QString> Paths(const std::vector<File>& list) {
    std::vector<QString> paths;
    for (const auto& f : list)
        paths.push_back(f.path);
    return paths;
}

TEST(RunOrder, LargeEntriesFirstInTheExchangeOrder) {
    const std::int64_t small = 100, large = 20'000'000;
    struct Case {
        std::vector<std::pair<QString, std::int64_t>> in;
        std::vector<QString> out;
    };
    const Case cases[] = {
        {{{"E1", small}, {"E2", large}, {"E3", small}, {"E4", large}, {"", 0}},
         {"E2", "E4", "E3", "E1", ""}},
        {{{"A", 9'437'184}, {"B", 9'437'185}, {"", 0}}, {"B", "A", ""}}, // only B is large
        {{{"L1", large}, {"L2", large}, {"S", small}, {"", 0}}, {"L1", "L2", "S", ""}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        std::vector<File> list;
        for (const auto& [path, size] : c.in)
            list.push_back(path.isEmpty() ? File() : Entry(path, size));
        LargeEntriesFirst(list);
        EXPECT_EQ(Paths(list), c.out);
    }
}

TEST(RunOrder, LargeEntriesGoLargestDecodedFirst) {
    struct Row {
        QString path;
        std::int64_t size;
        std::int64_t rawSize; // -1: not in the manifest
    };
    const std::vector<Row> rows = {
        {"small", 100, 50'000'000}, // stays behind the large ones whatever it decodes to
        {"L30", 20'000'000, 30'000'000},  {"L90", 15'000'000, 90'000'000},
        {"noRaw", 40'000'000, -1}, // ranked by its download size
        {"L30b", 10'000'000, 30'000'000},
    };
    std::vector<File> list;
    for (const Row& row : rows) {
        list.push_back(Entry(row.path, row.size));
        list.back().rawSize = row.rawSize;
    }
    list.emplace_back();
    LargeEntriesFirst(list);
    EXPECT_EQ(Paths(list), (std::vector<QString>{"L90", "noRaw", "L30", "L30b", "small", ""}));
}

TEST(RunOrder, NewestEntryIsTheFirstOfTheGreatest) {
    EXPECT_FALSE(NewestEntry({}));
    EXPECT_EQ(NewestEntry({Entry("a", 1, 2.0), Entry("b", 1, 5.0), Entry("c", 1, 5.0), File()}),
              1u);
    EXPECT_EQ(NewestEntry({Entry("a", 1, -1.0), File()}), 1u); // the terminator's 0.0 is newer
}

TEST(SpeedText, DecimalUnits) {
    const std::pair<double, const char*> cases[] = {
        {0, "0 B/s"},          {999, "999 B/s"},        {1000, "1 KB/s"},
        {999'499, "999 KB/s"}, {1'000'000, "1.0 MB/s"}, {12'340'000, "12.3 MB/s"},
    };
    for (const auto& [rate, text] : cases)
        EXPECT_EQ(SpeedText(rate), text) << rate;
}

TEST(PendingStatus, AppliesFlaggedValuesInOrderAndNothingElse) {
    testing_support::RecordingView view;
    PendingStatus pending(&view);
    pending.Publish();
    EXPECT_TRUE(view.calls.isEmpty()); // nothing flagged: nothing changes

    view.max[StatusView::Bar::Total] = 50;
    pending.SetStatusText("x")
        .SetTotalMax(200)
        .SetTotalPosition(10)
        .SetStatusId(-4)
        .SetLabelsVisible(false);
    pending.Publish();
    EXPECT_EQ(view.calls, (QStringList{"tag -4", "visible 0", "position 1 10", "taskbar 10 of 50",
                                       "max 1 200", "label 0 x"}));
    view.calls.clear();
    pending.Publish();
    EXPECT_TRUE(view.calls.isEmpty()); // values are applied once

    pending.SetFilePosition(1).SetFilePosition(2).Publish(); // only the second shows
    QElapsedTimer timer;
    timer.start();
    while (view.calls.isEmpty() && timer.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(view.calls, (QStringList{"position 0 2"}));
}

// Progress alone never makes the worker wait for the GUI thread: a burst from a worker while
// the GUI thread is busy ends without it, and the window then shows the latest values once.
TEST(PendingStatus, ProgressIsCoalescedAndNeverBlocks) {
    testing_support::RecordingView view;
    PendingStatus pending(&view);
    std::thread worker([&] {
        for (int i = 1; i <= 1000; ++i) {
            pending.SetFilePosition(i).SetDownloadText(QString::number(i));
            // Every tenth chunk starts a file of its own, as in a batch of small files.
            if (i % 10 == 0)
                pending.SetStatusText("file " + QString::number(i));
            pending.Publish();
        }
    });
    worker.join(); // the GUI thread serves nothing meanwhile: a blocking publish would hang
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 200)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_FALSE(view.calls.isEmpty());
    // At most two applications (one at once, one after the interval), three values each.
    EXPECT_LE(view.calls.size(), 6) << view.calls.join(", ").toStdString();
    EXPECT_EQ(view.position[StatusView::Bar::File], 1000);
    EXPECT_EQ(view.labels[StatusView::Label::Download], "1000");
    EXPECT_EQ(view.labels[StatusView::Label::Status], "file 1000");

    // A tag is shown before Publish returns, with its status line and everything set before it.
    view.calls.clear();
    std::thread ordered(
        [&] { pending.SetFilePosition(5).SetStatusId(-4).SetStatusText("s").Publish(); });
    while (!view.calls.contains("tag -4"))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ordered.join();
    EXPECT_EQ(view.calls, (QStringList{"tag -4", "position 0 5", "label 0 s"}));
}

// Steady progress is shown about 30 times a second while it flows; after a pause the last value
// is shown, and progress that comes again is shown again.
TEST(PendingStatus, ProgressIsShownWhileItFlowsAndAfterAPause) {
    testing_support::RecordingView view;
    PendingStatus pending(&view);
    const auto serveFor = [](int ms) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    };
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        view.calls.clear();
        std::atomic<bool> done{false};
        std::thread worker([&] {
            for (int i = 1; i <= 100; ++i) {
                pending.SetFilePosition(round * 1000 + i).Publish();
                std::this_thread::sleep_for(std::chrono::milliseconds(4));
            }
            done = true;
        });
        QElapsedTimer flowing;
        flowing.start();
        while (!done)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const qint64 flowMs = flowing.elapsed();
        worker.join();
        serveFor(200); // the pause: the last value arrives, then the clock stops
        EXPECT_EQ(view.position[StatusView::Bar::File], round * 1000 + 100);
        EXPECT_LE(view.calls.size(), flowMs / 25 + 3) << flowMs << " ms";
        EXPECT_GE(view.calls.size(), flowMs / 200 + 1) << flowMs << " ms";
    }
}

} // namespace
