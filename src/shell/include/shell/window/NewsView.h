#pragma once

#include <QRect>
#include <QWebEngineView>

namespace shell {

class TMainForm;

// The news page over the placeholder panel: hidden until a page has completely loaded; then
// a display only: navigations go to the desktop's browser and new windows are refused.
class NewsView : public QWebEngineView {
    Q_OBJECT
public:
    // The view of this build's news address; none when the build has no news address (the
    // view would never navigate and stay hidden).
    static NewsView* Create(TMainForm* form, const QRect& bounds);
    // A view that loads `address` (tests give a local page).
    static NewsView* CreateFor(TMainForm* form, const QRect& bounds, const QUrl& address);

private:
    NewsView(TMainForm* form, const QRect& bounds);
    TMainForm* form_;
};

} // namespace shell
