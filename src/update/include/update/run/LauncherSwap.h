#pragma once

#include <QString>

namespace update {

// Puts a verified new launcher in the place of the running one without a script: the running
// executable `running` is renamed to `aside` (an earlier one there removed first), then
// `incoming` takes the name `target` (when they differ). Windows allows a running program to be
// renamed but not replaced or deleted. On failure the running launcher keeps its name, and
// `failedPath` names the file that could not be moved (the run log says why).
bool SwapLauncher(const QString& running, const QString& incoming, const QString& target,
                  const QString& aside, QString* failedPath);

// Removes the launcher an earlier swap left aside in `directory`. The launcher that was renamed
// may still be ending: a file it still holds is left for the next run (logged).
void RemoveReplacedLauncher(const QString& directory);

} // namespace update
