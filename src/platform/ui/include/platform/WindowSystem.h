#pragma once

class QWindow;

namespace platform {

// Whether what the window draws is composited, so that per-pixel alpha shows. On X11 that
// needs a compositing manager (an owner of the _NET_WM_CM_S<screen> selection); Wayland always
// composites; other platforms are taken as compositing.
bool IsCompositing();

// Whether the controls go in a window of their own above the translucent one, owned by it.
// Windows redraws a translucent (layered) window whole from its surface at every repaint, so
// progress drawn into it costs a full upload per frame; an owned window stays above its owner,
// minimises with it and leaves the taskbar to it. Elsewhere two top-levels do not hold together
// (a window manager raises one above the other, Wayland places them apart).
bool ControlsInOwnedWindow();

// Whether the window system is X11 (then a move may need cancelling, see below).
bool IsX11();

// X11: withdraws a window-manager move asked for `window` whose button went up before the
// window manager took the pointer; without it the window would stay stuck to the pointer.
void CancelSystemMove(QWindow* window);

} // namespace platform
