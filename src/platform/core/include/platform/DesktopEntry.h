#pragma once

#include <QByteArray>
#include <QString>

namespace platform {

// What a freedesktop .desktop entry that starts the launcher says.
struct DesktopEntry {
    QString target;           // the executable's full path
    QString name;             // the menu and desktop name
    QString workingDirectory; // where it starts
    QString description;
    QString icon; // an icon-theme name (or a full path)
    // The class of the window's X11 WM_CLASS, by which X11 desktops match the window to the
    // entry (on Wayland the application id is the entry's file id); none when empty.
    QString windowClass = {};
};

// The entry's text: Exec quoted, values escaped.
QString DesktopEntryText(const DesktopEntry& entry);

enum class FileUpdate { Unchanged, Written, Failed };

// Writes `data` to `path` (made with its directory, replaced atomically) unless the file
// already holds exactly that; `executable` also makes it executable for its owner.
FileUpdate WriteIfChanged(const QString& path, const QByteArray& data, bool executable = false);

// Writes `directory`/`fileName` as an executable entry when its contents changed (Failed,
// with a warning for the run log, when a path in it holds a control character); with
// `markTrusted`, a newly written entry is also marked trusted for GNOME's desktop (through
// `gio`, quietly: where that fails the desktop simply asks the player first).
FileUpdate WriteDesktopEntry(const QString& directory, const QString& fileName,
                             const DesktopEntry& entry, bool markTrusted);

// The file name an entry of `name` takes: "/" would reach into another directory.
QString DesktopFileName(const QString& name);

} // namespace platform
