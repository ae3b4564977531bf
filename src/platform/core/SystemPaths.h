#pragma once

#include <QString>

namespace platform {

// The running executable's full path as the system reports it, for the time before (or
// without) a QCoreApplication. Each platform has its own.
QString SystemExecutablePath();

} // namespace platform
