#include "platform/FrameLimiter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// Counts its repaints and remembers the value the last one showed.
class CountingWindow : public QWidget {
public:
    int frames = 0;
    int value = 0;
    int shown = -1;

protected:
    void paintEvent(QPaintEvent*) override {
        ++frames;
        shown = value;
    }
};

TEST(FrameLimiter, ABurstOfChangesIsPaintedAboutOncePerIntervalWithTheLastChangeShown) {
    CountingWindow window;
    window.resize(120, 80);
    new platform::FrameLimiter(&window, std::chrono::milliseconds(25));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.frames > 0; }));

    // A change at every turn of the event loop, as a run of small files gives.
    const int before = window.frames;
    QElapsedTimer burst;
    burst.start();
    int changes = 0;
    while (burst.elapsed() < 400) {
        ++window.value;
        window.update();
        ++changes;
        QCoreApplication::processEvents();
    }
    const qint64 elapsed = burst.elapsed();
    // The last change reaches the screen although nothing asks for a repaint after it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.shown == window.value; }, 5000));
    const int frames = window.frames - before;
    ASSERT_GT(changes, 100); // or the bound below proves nothing
    EXPECT_LE(frames, elapsed / 25 * 2 + 3) << changes << " changes";
    EXPECT_GE(frames, 2); // shown while it lasts, not only at its end

    // Without changes the clock stops and nothing is repainted.
    const int settled = window.frames;
    QTest::qWait(200);
    EXPECT_EQ(window.frames, settled);
}

} // namespace
