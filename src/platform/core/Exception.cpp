/*
 * Shows exceptions as error messages titled with the application's name, or with a fixed title
 * when none is set.
 */
#include "platform/Exception.h"

#include "platform/MessageBox.h"

#include <QCoreApplication>

namespace platform {

namespace {
QString ApplicationTitle() {
    const QString name = QCoreApplication::applicationName();
    return name.isEmpty() ? QStringLiteral("Moravel Gaming") : name;
}
} // namespace

void ShowException(const std::exception& e) {
    // The project's own exceptions carry a QString, which is used as it is; for others what() is
    // read as UTF-8.
    const auto* own = dynamic_cast<const Exception*>(&e);
    const QString message = own ? own->message() : QString::fromUtf8(e.what());
    ShowMessage(message, ApplicationTitle(), MessageIcon::Error);
}

void ShowUnknownException() {
    // Nothing is known about the exception, so the text is empty.
    ShowMessage(QString(), ApplicationTitle(), MessageIcon::Error);
}

} // namespace platform
