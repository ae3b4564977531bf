#pragma once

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

// Raises the window when a later copy of the launcher asks.
void FollowRaiseRequests(SingleInstance& instance);

} // namespace shell
