/*
 * Shows a web page over the form once its first load succeeds. The view starts hidden; a
 * successful load sets newsLoaded on the form, reveals the view and recomputes the window shapes.
 * The same flag then makes the page hand main-frame navigations to platform::OpenUrl instead of
 * following them.
 */
#include "shell/window/NewsView.h"

#include "BuildConfig.h"
#include "platform/Links.h"
#include "platform/MessageBox.h"
#include "shell/window/MainForm.h"

#include <QWebEnginePage>

namespace shell {

namespace {

class NewsPage : public QWebEnginePage {
public:
    NewsPage(TMainForm* form, QObject* parent) : QWebEnginePage(parent), form_(form) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
        if (!form_->newsLoaded || !isMainFrame)
            return true; // the page's own first load and its redirections
        platform::OpenUrl(url);
        return false;
    }

    // Null refuses the new window; before the first load has finished this happens without a
    // message.
    QWebEnginePage* createWindow(WebWindowType) override {
        if (form_->newsLoaded)
            platform::ShowMessage(url().toString(), QStringLiteral("NewWindow2"),
                                  platform::MessageIcon::Information);
        return nullptr;
    }

private:
    TMainForm* form_;
};

} // namespace

NewsView::NewsView(TMainForm* form, const QRect& bounds) : QWebEngineView(form), form_(form) {
    setPage(new NewsPage(form, this));
    setGeometry(bounds);
    hide();
    connect(page(), &QWebEnginePage::loadFinished, this, [this](bool ok) {
        // A failed load leaves the view hidden and the flag unset, so a later successful load can
        // still show it.
        if (!ok || form_->newsLoaded)
            return;
        form_->newsLoaded = true;
        show();
        if (form_->Panel1)
            form_->Panel1->lower();
        raise();
        form_->update();
        // BuildRegion reads newsLoaded to decide whether a top-level form includes Panel1, so the
        // flag must be set before this.
        if (form_->isWindow())
            form_->setMask(form_->BuildRegion());
        if (MainForm && form_ == MainFormFG)
            MainForm->ApplyShape(MainForm->composited());
    });
}

NewsView* NewsView::Create(TMainForm* form, const QRect& bounds) {
    const QString address = QStringLiteral(LAUNCHER_NEWS_URL);
    if (address.isEmpty())
        return nullptr;
    return CreateFor(form, bounds, QUrl(address));
}

NewsView* NewsView::CreateFor(TMainForm* form, const QRect& bounds, const QUrl& address) {
    auto* view = new NewsView(form, bounds);
    view->load(address);
    return view;
}

} // namespace shell
