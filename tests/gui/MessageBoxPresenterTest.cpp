// The real message box: what a server or a file says is shown as it is written.
#include "platform/MessageBoxPresenter.h"
#include "platform/MessageBox.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

TEST(MessageBoxPresenter, MarkupInATextIsShownAsPlainText) {
    platform::InstallMessageBoxPresenter();
    const QString text =
        QStringLiteral("<a href=\"https://evil.example/\">repair here</a><b>!</b>");
    Qt::TextFormat format = Qt::AutoText;
    QString shown;
    bool linksOpen = true;
    // Looks at the box once it is up, then closes it.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        format = box->textFormat();
        for (const QLabel* label : box->findChildren<QLabel*>())
            if (label->text() == text) {
                shown = label->text();
                linksOpen = label->openExternalLinks() && label->textFormat() != Qt::PlainText;
            }
        box->accept();
    });
    poll.start(10);
    platform::ShowMessage(text, QStringLiteral("Unable to download..."),
                          platform::MessageIcon::Error);
    poll.stop();
    platform::SetMessagePresenter({});
    EXPECT_EQ(format, Qt::PlainText);
    EXPECT_EQ(shown, text);
    EXPECT_FALSE(linksOpen);
}

} // namespace
