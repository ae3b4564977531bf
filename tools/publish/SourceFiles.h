#pragma once

#include <QString>

namespace publish {

// Why a file found in the game directory cannot be published as it is: a dangling symbolic
// link, something that is not a regular file (FIFO, socket, device), or a file that cannot be
// read. Empty when it can be read as a file.
QString UnusableReason(const QString& path);

// Whether `relative` (with "/" separators) is one of the launcher's own files in a player's
// game directory: its lock, its self-update script, a half-written download, the bytes it keeps
// of cut downloads, or a state file (every data.dat and release.dat: which directory holds the
// game program is the launcher's setting, not the publisher's to guess). Published, they would
// overwrite every player's state or collide with a download in flight. The reason, empty for a
// game file.
QString LauncherStateReason(const QString& relative);

} // namespace publish
