#include "LauncherFixture.h"

#include "shell/window/NewsView.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QWebEnginePage>

using namespace shell;

namespace {

bool WaitUntil(const std::function<bool()>& condition, int milliseconds = 30000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

class NewsViewTest : public LauncherFixture {};

TEST_F(NewsViewTest, HiddenUntilLoadedThenADisplayOnly) {
    Configure();
    CreateMainForms();
    TMainForm& fg = *MainFormFG;
    // The first page redirects while it loads: that is followed inside the view.
    testing_support::WriteAll(dir.filePath("first.html"),
                              "<html><script>location.replace('news.html')</script></html>");
    testing_support::WriteAll(dir.filePath("news.html"),
                              "<html><body><h1>News</h1><a id='l' href='https://example.org/x'>"
                              "more</a></body></html>");
    NewsView* view = NewsView::CreateFor(&fg, fg.Panel1->geometry(),
                                         QUrl::fromLocalFile(dir.filePath("first.html")));
    fg.newsView = view;
    EXPECT_TRUE(view->isHidden());
    EXPECT_EQ(view->geometry(), QRect(772, 8, 752, 21));

    ASSERT_TRUE(WaitUntil([&] { return fg.newsLoaded; }));
    EXPECT_FALSE(view->isHidden());
    EXPECT_TRUE(view->url().toString().endsWith("news.html"));
    EXPECT_TRUE(opened.empty()); // the redirection stayed inside

    // After loading: a navigation goes to the desktop's browser, the view keeps its page.
    view->page()->runJavaScript("document.getElementById('l').click()");
    ASSERT_TRUE(WaitUntil([&] { return !opened.empty(); }));
    EXPECT_EQ(opened[0], QUrl("https://example.org/x"));
    EXPECT_TRUE(view->url().toString().endsWith("news.html"));

    // A new window is refused with a box naming the current page.
    view->page()->runJavaScript("window.open('https://example.org/popup')");
    // (The window's own update run reports its unreachable server meanwhile.)
    auto newWindowBox = [&]() -> std::optional<platform::MessageRecord> {
        for (const auto& m : sink.messages())
            if (m.caption == "NewWindow2")
                return m;
        return std::nullopt;
    };
    ASSERT_TRUE(WaitUntil([&] { return newWindowBox().has_value(); }));
    const auto message = *newWindowBox();
    EXPECT_EQ(message.caption, "NewWindow2");
    EXPECT_EQ(message.icon, platform::MessageIcon::Information);
    EXPECT_TRUE(message.text.endsWith("news.html")) << message.text.toStdString();
}

} // namespace
