/*
 * Answers window-system questions and sends one window-manager request over the xcb connection Qt
 * already holds. A null connection means the platform is not X11 and decides the result before any
 * request is made.
 */
#include "platform/WindowSystem.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace platform {

namespace {

// Borrowed from Qt, so callers must not close it; null without an application object too.
xcb_connection_t* X11Connection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// The screen number of $DISPLAY (":0.1" is screen 1); the X server's default screen is 0.
int ScreenNumber() {
    const QByteArray display = qgetenv("DISPLAY");
    // The dot is sought from the last colon on, so dots in a host name do not count: "my.host:0"
    // gives 0, "my.host:0.1" gives 1.
    const auto colon = display.lastIndexOf(':');
    const auto dot = display.indexOf('.', colon < 0 ? 0 : colon);
    return dot < 0 ? 0 : std::atoi(display.constData() + dot + 1);
}

xcb_atom_t Atom(xcb_connection_t* connection, const QByteArray& name) {
    // The 0 creates the atom if it does not exist yet, so none comes back only when the request
    // fails.
    const auto cookie =
        xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.constData());
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

xcb_window_t RootWindow(xcb_connection_t* connection) {
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // Screen 1 takes one step. A number past the last screen runs the iterator out and gives no
    // window.
    for (int n = ScreenNumber(); n > 0 && it.rem > 0; --n)
        xcb_screen_next(&it);
    return it.rem > 0 ? it.data->root : xcb_window_t{XCB_WINDOW_NONE};
}

} // namespace

bool IsX11() {
    return X11Connection() != nullptr;
}

bool ControlsInOwnedWindow() {
    return false;
}

bool IsCompositing() {
    xcb_connection_t* connection = X11Connection();
    if (!connection)
        return true;
    const xcb_atom_t selection =
        Atom(connection, "_NET_WM_CM_S" + QByteArray::number(ScreenNumber()));
    if (selection == XCB_ATOM_NONE)
        return false;
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> reply(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection),
                                      nullptr),
        &std::free);
    // A failed request leaves a null reply and counts as not composited.
    return reply && reply->owner != XCB_WINDOW_NONE;
}

void CancelSystemMove(QWindow* window) {
    xcb_connection_t* connection = X11Connection();
    if (!connection || !window)
        return;
    constexpr uint32_t kMoveResizeCancel = 11;
    // Zeroed, so the two root coordinates in the first data slots stay 0; a cancel does not need
    // them.
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = static_cast<xcb_window_t>(window->winId());
    event.type = Atom(connection, "_NET_WM_MOVERESIZE");
    event.data.data32[2] = kMoveResizeCancel;
    event.data.data32[3] = 1; // the left button
    event.data.data32[4] = 1; // from an application
    // Sent to the root window with the substructure masks, because the window manager listens
    // there; the event's window field names the window meant.
    xcb_send_event(connection, 0, RootWindow(connection),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    // xcb buffers requests, so the cancel could otherwise be delayed.
    xcb_flush(connection);
}

} // namespace platform
