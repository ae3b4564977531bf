#include "LauncherFixture.h"

#include "shell/window/WindowStatusView.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPaintEvent>
#include <QThread>

#include "skin/ALProgressBar.h"
#include "skin/ImgBtn.h"

using namespace shell;
using Bar = update::StatusView::Bar;
using Label = update::StatusView::Label;

namespace {

// What the window paints, in its own coordinates, apart from the buttons' animation.
class PaintLog : public QObject {
public:
    explicit PaintLog(QWidget* window) : window_(window) {
        window->installEventFilter(this);
        for (QWidget* w : window->findChildren<QWidget*>())
            w->installEventFilter(this);
    }
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            auto* widget = static_cast<QWidget*>(object);
            painted += static_cast<QPaintEvent*>(event)->region().translated(
                widget->mapTo(window_, QPoint(0, 0)));
        }
        return false;
    }
    // Runs the event loop for a while (until something was painted, when that is expected, and
    // at least long enough for a coalesced repaint to arrive) and returns what was painted.
    QRegion Settle(bool expectPaint = false) {
        painted = QRegion();
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 300 ||
               (expectPaint && painted.isEmpty() && timer.elapsed() < 10000))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QRegion result = painted;
        for (auto* button : window_->findChildren<skin::TImgBtn*>())
            result -= QRect(button->mapTo(window_, QPoint(0, 0)), button->size());
        return result;
    }
    QRegion painted;

private:
    QWidget* window_;
};

class StatusPaintTest : public LauncherFixture {};

QRect InWindow(const QWidget* w) {
    return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size());
}

TEST_F(StatusPaintTest, PublicationsRepaintOnlyWhatChanged) {
    Configure();
    CreateMainForms();
    PaintLog log(MainForm);
    QElapsedTimer waited;
    waited.start();
    while (log.painted.isEmpty() && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_FALSE(log.painted.isEmpty()) << "the window never painted";
    // The start-up run (against a port nobody listens on) ends first: its own publications
    // must not count.
    waited.restart();
    while (!MainFormFG->FullCheckBtn->Enabled() && waited.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(MainFormFG->FullCheckBtn->Enabled());
    log.Settle();

    WindowStatusView view(*MainFormFG);
    view.SetLabelsVisible(true);
    view.SetBarMax(Bar::File, 1'000'000);
    view.SetBarMax(Bar::Total, 1'000'000);
    view.SetBarPosition(Bar::File, 500'000);
    view.SetLabelText(Label::Download, "1 MB of 10 MB (10%)");
    log.Settle();

    const QRect fileBar = InWindow(MainFormFG->file_progress);
    const QRect download = InWindow(MainFormFG->downloadStatus);
    struct Case {
        const char* name;
        std::function<void()> change;
        QRect allowed; // empty: nothing may be painted
    };
    const Case cases[] = {
        {"a position within the same pixel", [&] { view.SetBarPosition(Bar::File, 500'001); },
         QRect()},
        {"the same maximum", [&] { view.SetBarMax(Bar::File, 1'000'000); }, QRect()},
        {"the same text", [&] { view.SetLabelText(Label::Download, "1 MB of 10 MB (10%)"); },
         QRect()},
        {"a position a few pixels on", [&] { view.SetBarPosition(Bar::File, 600'000); }, fileBar},
        {"a new maximum", [&] { view.SetBarMax(Bar::File, 2'000'000); }, fileBar},
        {"a new text", [&] { view.SetLabelText(Label::Download, "2 MB of 10 MB (20%)"); },
         download},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        const QRegion painted = log.Settle(!c.allowed.isEmpty());
        if (c.allowed.isEmpty()) {
            EXPECT_TRUE(painted.isEmpty())
                << painted.boundingRect().x() << "," << painted.boundingRect().y() << " "
                << painted.boundingRect().width() << "x" << painted.boundingRect().height();
        } else {
            EXPECT_FALSE(painted.isEmpty());
            EXPECT_TRUE((painted - c.allowed).isEmpty())
                << painted.boundingRect().width() << "x" << painted.boundingRect().height();
        }
    }
}

// A burst of changes (a status line per small file, progress from two transfers) costs the
// window a frame per interval, not one per change: frames keep coming during the burst, and the
// last change is shown after it.
TEST_F(StatusPaintTest, ABurstOfChangesIsPaintedAtAFrameRate) {
    Configure();
    CreateMainForms();
    QElapsedTimer waited;
    waited.start();
    while (!MainFormFG->FullCheckBtn->Enabled() && waited.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(MainFormFG->FullCheckBtn->Enabled());

    struct FrameLog : QObject {
        QStringList painted; // the size line's text at each of its paints
        bool eventFilter(QObject* object, QEvent* event) override {
            if (event->type() == QEvent::Paint)
                painted << static_cast<QLabel*>(object)->text();
            return false;
        }
    } frames;
    MainFormFG->downloadStatus->installEventFilter(&frames);
    WindowStatusView view(*MainFormFG);
    view.SetLabelsVisible(true);
    QCoreApplication::processEvents();
    frames.painted.clear();

    // 300 changes over at least 600 ms, the event loop turning after each.
    QElapsedTimer burst;
    burst.start();
    for (int i = 1; i <= 300; ++i) {
        view.SetLabelText(Label::Download, QStringLiteral("%1 MB").arg(i));
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QThread::usleep(2000);
    }
    const qint64 burstMs = burst.elapsed();
    const qsizetype duringBurst = frames.painted.size();
    waited.restart();
    while (frames.painted.value(frames.painted.size() - 1) != "300 MB" && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    EXPECT_EQ(frames.painted.value(frames.painted.size() - 1), "300 MB");
    // At most one frame per 25 ms (and the one at the start); at least one per 200 ms.
    EXPECT_LE(duringBurst, burstMs / 25 + 2) << burstMs << " ms";
    EXPECT_GE(duringBurst, burstMs / 200) << burstMs << " ms";
}

} // namespace
