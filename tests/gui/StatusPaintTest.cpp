#include "LauncherFixture.h"

#include "shell/WindowStatusView.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPaintEvent>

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
    configure();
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

} // namespace
