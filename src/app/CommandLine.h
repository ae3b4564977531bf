#pragma once

#include <optional>

namespace app {

// The launcher's own options, read before anything else starts: --help and --version print
// and end the process without opening a window (so they work without a display); --verbose
// mirrors the run log to standard error. Every other argument is left to Qt.
// Returns the exit code when the process should end now.
std::optional<int> HandleCommandLine(int argc, char** argv);

} // namespace app
