/*
 * Installs a handler that shows each message record as a modal message box, on the application
 * object's thread when one exists.
 */
#include "platform/MessageBoxPresenter.h"

#include "platform/GuiThread.h"
#include "platform/MessageBox.h"

#include <QApplication>
#include <QMessageBox>

namespace platform {

namespace {
QMessageBox::Icon ToQtIcon(MessageIcon icon) {
    switch (icon) {
    case MessageIcon::Error:
        return QMessageBox::Critical;
    case MessageIcon::Warning:
        return QMessageBox::Warning;
    case MessageIcon::Information:
        return QMessageBox::Information;
    // Leaves the switch for the shared fallback, which also covers values outside the enum.
    case MessageIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

void Present(const MessageRecord& record) {
    QMessageBox box(ToQtIcon(record.icon), record.caption, record.text, QMessageBox::Ok);
    // Texts come from servers and files too: markup in them is shown, never followed.
    box.setTextFormat(Qt::PlainText);
    // Runs a nested event loop and returns only after dismissal.
    box.exec();
}
} // namespace

void InstallMessageBoxPresenter() {
    SetMessagePresenter([](const MessageRecord& record) {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) {
            Present(record);
            return;
        }
        // The record is captured by reference, so this call must not return before the box closes.
        RunOnThreadOf(
            app, [&record] { Present(record); }, true);
    });
}

} // namespace platform
