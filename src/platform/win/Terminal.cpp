#include "platform/Terminal.h"

#include <windows.h>

namespace platform {

// Only a console has a console mode: a pipe, a file or NUL (which the C runtime's isatty()
// takes for a terminal, being a character device) has none.
bool StandardErrorIsTerminal() {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

} // namespace platform
