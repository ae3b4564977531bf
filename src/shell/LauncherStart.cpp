/*
 * Sets the application's attributes and names, and brings the window forward when another launcher
 * asks for it.
 */
#include "shell/LauncherStart.h"

#include "BuildConfig.h"
#include "shell/MainForm.h"
#include "shell/SingleInstance.h"

#include <QApplication>

namespace shell {

const char* const kDesktopId = "moravel-launcher";
const char* const kApplicationName = "Moravel Gaming";

// Call this before the QApplication is constructed: Qt needs context sharing set by then.
void PrepareApplication() {
#if LAUNCHER_NEWS
    // The news view shares OpenGL contexts with the window.
    if (*LAUNCHER_NEWS_URL)
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
#endif
}

void SetUpApplication() {
    QApplication::setApplicationName(QString::fromLatin1(kApplicationName));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(kDesktopId));
}

// MainForm must exist by now: it is the connection's context, and Qt refuses a null one.
// Connecting before Listen() means no request arrives unheard.
void FollowRaiseRequests(SingleInstance& instance) {
    QObject::connect(&instance, &SingleInstance::raiseRequested, MainForm, [] {
        if (!MainForm)
            return;
        MainForm->showNormal();
        MainForm->raise();
        MainForm->activateWindow();
    });
    instance.Listen();
}

} // namespace shell
