#pragma once

class QWindow;

namespace platform {

// Whether what the window draws is composited, so that per-pixel alpha shows. On X11 that
// needs a compositing manager (an owner of the _NET_WM_CM_S<screen> selection); Wayland always
// composites; other platforms are taken as compositing.
bool IsCompositing();

// Whether the window system is X11 (then a move may need cancelling, see below).
bool IsX11();

// X11: withdraws a window-manager move asked for `window` whose button went up before the
// window manager took the pointer; without it the window would stay stuck to the pointer.
void CancelSystemMove(QWindow* window);

} // namespace platform
