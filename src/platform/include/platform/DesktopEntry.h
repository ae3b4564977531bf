#pragma once

#include <QString>

namespace platform {

// The text of a freedesktop .desktop entry that starts `target`.
QString DesktopEntryText(const QString& target, const QString& name,
                         const QString& workingDirectory, const QString& description);

// Writes `directory`/`name`.desktop (replacing an existing one), executable and marked
// trusted where the desktop supports it. Nothing for an empty name. False when it cannot be
// written.
bool WriteDesktopEntry(const QString& directory, const QString& target, const QString& name,
                       const QString& workingDirectory, const QString& description);

} // namespace platform
