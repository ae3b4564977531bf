#include "platform/WindowSystem.h"

namespace platform {

// The desktop window manager composites every window since Windows 8: a layered window's
// per-pixel alpha always shows.
bool IsCompositing() {
    return true;
}

bool ControlsInOwnedWindow() {
    return true;
}

bool IsX11() {
    return false;
}

// Windows ends its own move loop when the button goes up: nothing is left to withdraw.
void CancelSystemMove(QWindow*) {}

} // namespace platform
