#pragma once

#include <QString>

namespace shell {

class SingleInstance;

// The desktop-file id the launcher installs its entry and icon under; also its
// application id for docks and the taskbar progress.
extern const char* const kDesktopId;
// The application's name, which Qt also gives the window as its X11 WM_CLASS class.
extern const char* const kApplicationName;

// Before QApplication exists: process-wide attributes that must be set first. OpenGL
// context sharing (which loads the OpenGL driver) only for a build that shows news.
void PrepareApplication();

// Right after QApplication exists: names, the desktop-file id and the window icon.
void SetUpApplication();

// Brings the window to the front, with the activation token a later copy handed over (Wayland).
void RaiseMainForm(const QString& activationToken);

// Raises the window when a later copy of the launcher asks.
void FollowRaiseRequests(SingleInstance& instance);

// In a later copy: the activation token it hands to the running launcher, so that on Wayland
// that one may come to the front. Empty when there is none (X11, or no xdg-activation).
QString ActivationTokenToHandOver();

} // namespace shell
