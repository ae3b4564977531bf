#include "platform/ForegroundHandOver.h"

#include <QLoggingCategory>

#include <windows.h>

namespace platform {

void AllowPeerToComeForward(qintptr descriptor) {
    // A QLocalSocket is a named pipe on Windows: its descriptor is the pipe's handle.
    ULONG pid = 0;
    if (!::GetNamedPipeServerProcessId(reinterpret_cast<HANDLE>(descriptor), &pid) ||
        !::AllowSetForegroundWindow(pid))
        qWarning("launcher: cannot let the running launcher come forward (error %lu)",
                 ::GetLastError());
}

} // namespace platform
