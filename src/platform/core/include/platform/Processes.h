#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace platform {

// Starts `program` (a full path) as a detached process without a shell and without
// arguments, in `directory`; makes it executable first when it is not. The result is not
// waited for.
bool StartDetached(const QString& program, const QString& directory);

// Starts `program` with `arguments` detached, without a shell or terminal, in `directory`.
bool StartDetachedWith(const QString& program, const QStringList& arguments,
                       const QString& directory);

// Keeps `program` to be started (as StartDetached does) once the launcher has ended its work and
// let go of what a new copy needs (its one-launcher lock): StartWaitingProgram starts it.
void StartWhenEnded(const QString& program, const QString& directory);
// Starts the program StartWhenEnded kept, if any; false when one was kept and did not start.
bool StartWaitingProgram();

// Tests record detached starts instead of making them; an empty handler restores the real
// start.
void SetDetachedStarter(
    std::function<bool(const QString&, const QStringList&, const QString&)> starter);

// Whether `path` is the running executable or a shared object mapped into this process.
bool IsLoadedModule(const QString& path);

} // namespace platform
