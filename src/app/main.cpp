#include "CommandLine.h"
#include "platform/Exception.h"
#include "platform/MessageBoxPresenter.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "shell/desktop/SingleInstance.h"
#include "shell/window/LauncherStart.h"
#include "shell/window/MainForm.h"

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
    if (const auto code = app::HandleCommandLine(argc, argv))
        return *code;
    // One launcher per game directory: a second copy only asks the first to come forward.
    const QString directory = platform::LauncherDirectory();
    auto instance = shell::SingleInstance::Acquire(directory);
    if (!instance) {
        QCoreApplication core(argc, argv);
        shell::SingleInstance::AskToRaise(directory, shell::ActivationTokenToHandOver());
        return 0;
    }
    shell::PrepareApplication();
    try {
        LauncherApplication app(argc, argv);
        shell::SetUpApplication();
        platform::InstallMessageBoxPresenter();
        // Game files are named relative to the launcher's directory, wherever it was
        // started from.
        QDir::setCurrent(directory);
        shell::CreateMainForms();
        shell::FollowRaiseRequests(*instance);
        QApplication::exec();
    } catch (const std::exception& e) {
        platform::ShowException(e);
    } catch (...) {
        platform::ShowUnknownException();
    }
    // A launcher swapped in by a self-update starts only now, once this one's lock is free.
    instance.reset();
    if (!platform::StartWaitingProgram())
        qWarning("launcher: the new launcher could not be started");
    return 0;
}
