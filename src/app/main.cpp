#include "platform/Exception.h"
#include "platform/MessageBoxPresenter.h"
#include "platform/Paths.h"
#include "shell/MainForm.h"

#include <QApplication>
#include <QDir>

namespace {

// Shows an exception that escapes an event handler instead of letting it end the process.
class LauncherApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            platform::ShowException(e);
        } catch (...) {
            platform::ShowUnknownException();
        }
        return false;
    }
};

} // namespace

int main(int argc, char** argv) {
    // The news view shares OpenGL contexts with the window.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    try {
        LauncherApplication app(argc, argv);
        QApplication::setApplicationName(QStringLiteral("Moravel Gaming"));
        platform::InstallMessageBoxPresenter();
        // Game files are named relative to the launcher's directory, wherever it was
        // started from.
        QDir::setCurrent(platform::LauncherDirectory());
        shell::CreateMainForms();
        QApplication::exec();
    } catch (const std::exception& e) {
        platform::ShowException(e);
    } catch (...) {
        platform::ShowUnknownException();
    }
    return 0;
}
