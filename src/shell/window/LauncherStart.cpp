#include "shell/window/LauncherStart.h"

#include "BuildConfig.h"
#include "platform/ActivationToken.h"
#include "shell/desktop/SingleInstance.h"
#include "shell/window/MainForm.h"
#include "shell/window/StartPictures.h"

#include <QApplication>

namespace shell {

const char* const kDesktopId = "moravel-launcher";
const char* const kApplicationName = "Moravel Gaming";

void PrepareApplication() {
    // Decoded on another core while Qt connects to the display.
    BeginStartPictures(LanguagePackPictures(0));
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

void RaiseMainForm(const QString& activationToken) {
    if (!MainForm)
        return;
    // On Wayland a window comes forward only with an activation token: Qt's activation request
    // takes the one in XDG_ACTIVATION_TOKEN (and clears it), otherwise it asks for one of its
    // own, which the compositor honours only while the window already has the focus.
    if (!activationToken.isEmpty() && QGuiApplication::platformName() == QLatin1String("wayland"))
        qputenv("XDG_ACTIVATION_TOKEN", activationToken.toUtf8());
    MainForm->showNormal();
    MainForm->raise();
    MainForm->activateWindow();
    // Controls in a window of their own take the keys.
    if (MainFormFG && MainFormFG->isWindow())
        MainFormFG->activateWindow();
}

void FollowRaiseRequests(SingleInstance& instance) {
    QObject::connect(&instance, &SingleInstance::raiseRequested, MainForm, &RaiseMainForm);
    instance.Listen();
}

QString ActivationTokenToHandOver() {
    // The one the desktop started this copy with, else one of its own.
    const QString given = qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
    if (platform::IsPlausibleActivationToken(given))
        return given;
    return platform::RequestActivationToken(QString::fromLatin1(kDesktopId));
}

} // namespace shell
