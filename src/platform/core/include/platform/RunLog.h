#pragma once

// The run log: what the launcher did and why, one file per user, rotated at a size.

#include <QString>

namespace platform {

// $XDG_STATE_HOME/moravel-launcher/run.log (~/.local/state when the variable is unset).
QString RunLogPath();

// Size past which the log is rotated: the old one becomes run.log.1 (one old file is kept).
inline constexpr qint64 kRunLogLimit = 1 << 20;

// Sends the launcher's log messages (categories "launcher.*" and every warning) to the run
// log, also to stderr when `mirrorToStderr`. Idempotent; the file is opened as needed.
void InstallRunLog(bool mirrorToStderr);

// Whether the launcher runs with --verbose (the run log mirrored to stderr): then the output of
// the programs it starts goes to the run log too.
bool RunLogVerbose();

} // namespace platform
