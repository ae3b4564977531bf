// The status room: the lines the run writes, its copy of the texts, and the publication that
// carries them to the window.
#include "RecordingView.h"
#include "UpdateRunSupport.h"
#include "platform/Exception.h"
#include "update/status/PendingStatus.h"
#include "update/status/RunContext.h"
#include "update/status/StatusTexts.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

using namespace update;

namespace {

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

// The window's language switch hands the run a new copy: the run's next texts follow it, and
// clearing the window's own list meanwhile changes nothing the run reads.
TEST(RunTexts, ARunReadsItsOwnCopy) {
    QStringList windowTexts = testing_support::kStatusTexts;
    DownloadSettings settings;
    settings.texts = &windowTexts;
    double last = 0.0;
    RunContext run(settings, &last);
    windowTexts.clear();
    EXPECT_EQ(run.StatusText(Message::Downloading), "Downloading ");
    QStringList other = testing_support::kStatusTexts;
    other[4] = "Pobieranie ";
    run.SetTexts(other);
    other.clear();
    EXPECT_EQ(run.StatusText(Message::Downloading), "Pobieranie ");
    run.SetTexts({});
    EXPECT_THROW(run.StatusText(Message::Downloading), platform::Exception);
}

// A file's line set in one language and not shown before the switch is shown in the new one;
// other lines stay as they are.
TEST(RunTexts, AWaitingFileLineFollowsTheSwitch) {
    struct Case {
        QString line;
        QString shown;
    };
    const Case cases[] = {
        {"Downloading maps/a b.dat", "Pobieranie maps/a b.dat"},
        {"Downloading ", "Pobieranie "},
        {"Checking files", "Checking files"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        testing_support::RecordingView view;
        DownloadSettings settings;
        settings.texts = &testing_support::kStatusTexts;
        settings.view = &view;
        double last = 0.0;
        RunContext run(settings, &last);
        run.pending.SetStatusText(c.line);
        QStringList other = testing_support::kStatusTexts;
        other[4] = "Pobieranie ";
        run.SetTexts(other);
        run.pending.ApplyPending();
        EXPECT_EQ(view.labels[StatusView::Label::Status], c.shown);
    }
}

} // namespace
