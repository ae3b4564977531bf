#pragma once

#include <QtGlobal>

namespace platform {

// Lets the program at the other end of a local socket (`descriptor`: the connected
// QLocalSocket's socketDescriptor()) bring its window to the front. Windows gives the
// foreground only to the program the player used last, so the copy the player just started
// hands its right to the running one it asks to come forward. Linux needs no hand-over: Wayland
// passes an activation token instead, and X11 window managers let any window ask.
void AllowPeerToComeForward(qintptr descriptor);

} // namespace platform
