#include "SystemMessage.h"

#include "WinText.h"

#include <windows.h>

namespace platform {

namespace {
UINT IconFlags(MessageIcon icon) {
    switch (icon) {
    case MessageIcon::Error:
        return MB_ICONERROR;
    case MessageIcon::Warning:
        return MB_ICONWARNING;
    case MessageIcon::Information:
        return MB_ICONINFORMATION;
    case MessageIcon::None:
        break;
    }
    return 0;
}
} // namespace

// A box with no owner works from any thread and blocks only the calling one; task-modal keeps
// the launcher's windows from being used behind it, and it comes to the front even when the
// launcher is not.
void ShowSystemMessage(const MessageRecord& record) {
    ::MessageBoxW(nullptr, WideString(record.text).c_str(), WideString(record.caption).c_str(),
                  MB_OK | MB_TASKMODAL | MB_SETFOREGROUND | IconFlags(record.icon));
}

} // namespace platform
