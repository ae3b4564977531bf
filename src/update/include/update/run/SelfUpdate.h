#pragma once

#include "update/core/File.h"

#include <QString>

namespace update {

class RunContext;

enum class SelfUpdateResult {
    Current, // the launcher is the manifest's: nothing done
    Failed,  // failed, and the player told
    Started, // the replacement has been started and the application asked to quit
};

// Replaces the launcher when the manifest's self entry differs from it: downloads the new
// executable beside it and asks the application to quit. On Linux update.sh, started now, puts
// it in place once this launcher has ended; on Windows it is swapped in at once
// (LauncherSwap.h) and started when this launcher has let go of its lock.
SelfUpdateResult UpdateSelf(RunContext& run, const File& self);

// Whether a self entry's path may be downloaded and named in update.sh: relative, inside the
// game directory, and free of characters that could break the script's quoting.
bool SafeSelfPath(const QString& path);

// The text of update.sh. `name` is the running executable's file name, `path` the self
// entry's path ("/" separators), `pid` the launcher's process id; `renameNew` when the new
// executable was written as `path`.new.
QString SelfUpdateScript(const QString& name, const QString& path, qint64 pid, bool renameNew);

} // namespace update
