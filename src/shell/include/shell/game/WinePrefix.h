#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace shell {

// Where the Wine prefix of the game in `gameDirectory` lives, one per game directory:
// $XDG_DATA_HOME/moravel-launcher/prefixes/<directory name>-<16 hex digits of the SHA-256 of
// the directory's canonical path> (~/.local/share when XDG_DATA_HOME is unset). The same
// directory always gives the same prefix; a moved game gets a new one.
QString WinePrefixFor(const QString& gameDirectory);

// Whether Wine has finished making the prefix: it writes .update-timestamp last.
bool IsPrefixPrepared(const QString& prefix);

// What a runner gets: the launcher's environment with WINEPREFIX set to `prefix`, and
// WINEDEBUG=-all unless the player set WINEDEBUG.
QProcessEnvironment RunnerEnvironment(const QString& prefix);

} // namespace shell
