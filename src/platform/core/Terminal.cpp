/*
 * Asks isatty whether standard error goes to a terminal.
 */
#include "platform/Terminal.h"

#include <unistd.h>

namespace platform {

bool StandardErrorIsTerminal() {
    return ::isatty(STDERR_FILENO) != 0;
}

} // namespace platform
