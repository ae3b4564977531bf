#pragma once

#include <QString>

namespace platform {

// Starts `program` (a full path) as a detached process without a shell and without
// arguments, in its own directory; makes it executable first when it is not. The result is
// not waited for.
bool StartDetached(const QString& program);

// Whether `path` is the running executable or a shared object mapped into this process.
bool IsLoadedModule(const QString& path);

} // namespace platform
