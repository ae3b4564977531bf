#pragma once

#include <QString>

namespace platform {

// What a Windows shortcut (.lnk) that starts the launcher says.
struct ShellLink {
    QString target;           // the executable's full path
    QString workingDirectory; // where it starts
    QString description;      // the tip the desktop shows
    QString iconPath;         // the file holding the icon (the executable itself)
    int iconIndex = 0;
};

enum class ShellLinkUpdate { Unchanged, Written, Failed };

// Writes the shortcut `path` (a .lnk, its directory made first) unless one there already says
// exactly what `link` says. Failed leaves the reason in `error` (the system's text and code).
// Windows only: shortcuts are written through the shell's own IShellLinkW.
ShellLinkUpdate WriteShellLink(const QString& path, const ShellLink& link, QString* error);

// What the shortcut at `path` says; false when there is none the shell can read.
bool ReadShellLink(const QString& path, ShellLink* link);

} // namespace platform
