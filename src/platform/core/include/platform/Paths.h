#pragma once

#include <QString>

namespace platform {

// Full path of the running executable.
QString ExecutablePath();
// Tests point the program at another file (for its resources and directory); empty restores.
void SetExecutablePathForTesting(const QString& path);

// The per-user directory for state that belongs to this machine (the run log):
// $XDG_STATE_HOME or ~/.local/state on Linux, %LOCALAPPDATA% on Windows.
QString StateDirectory();

// The launcher's directory, with its trailing "/".
QString LauncherDirectory();

// Everything up to and including the last "\" or ":" of a configured or manifest path.
QString DirectoryPart(const QString& path);

// Turns a path with "\" separators into a POSIX one.
QString ToPosixPath(const QString& path);

} // namespace platform
