/*
 * Gets the token in two phases on a private display connection: a roundtrip lets the registry
 * listener bind the activation global, then a token object is committed and events are dispatched
 * until the reply or the deadline. Both listeners write into one Request on the stack of
 * RequestActivationToken, and run only inside its dispatching calls. Failure yields an empty
 * string.
 */
#include "platform/ActivationToken.h"

#include "xdg-activation-v1-client-protocol.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QtGlobal>

#include <poll.h>
#include <wayland-client.h>

#include <cstring>
#include <memory>

namespace platform {

namespace {

// Filled by the C callbacks through their data pointer. The flag is separate from the token, so
// even an empty token ends the wait.
struct Request {
    xdg_activation_v1* activation = nullptr;
    QString token;
    bool done = false;
};

void OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
    auto* request = static_cast<Request*>(data);
    if (std::strcmp(interface, xdg_activation_v1_interface.name) == 0 && !request->activation)
        request->activation = static_cast<xdg_activation_v1*>(
            wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1));
}

// Needed although empty: libwayland aborts on an event whose listener entry is null.
void OnGlobalRemove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

void OnDone(void* data, xdg_activation_token_v1*, const char* token) {
    auto* request = static_cast<Request*>(data);
    request->token = QString::fromUtf8(token);
    request->done = true;
}

const xdg_activation_token_v1_listener kTokenListener = {OnDone};

// Reads and dispatches events until `request` is done or the time is up.
bool DispatchUntilDone(wl_display* display, const Request& request, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!request.done) {
        // Preparing a read fails while events are still queued, so those are dispatched first.
        // Each successful prepare must end in a read or a cancel.
        while (wl_display_prepare_read(display) != 0)
            if (wl_display_dispatch_pending(display) < 0)
                return false;
        // The events just dispatched may have held the reply; polling now could wait for nothing.
        if (request.done) {
            wl_display_cancel_read(display);
            break;
        }
        // Requests sit in a client buffer; unless the commit is sent before polling, no answer
        // comes.
        if (wl_display_flush(display) < 0) {
            wl_display_cancel_read(display);
            return false;
        }
        // Recomputed each pass, so unrelated events cannot extend the wait: with 1000 ms allowed
        // and 300 gone, poll gets 700.
        const auto left = timeoutMs - clock.elapsed();
        pollfd fd{wl_display_get_fd(display), POLLIN, 0};
        if (left <= 0 || poll(&fd, 1, static_cast<int>(left)) <= 0) {
            wl_display_cancel_read(display);
            return false;
        }
        if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0)
            return false;
    }
    return true;
}

} // namespace

QString RequestActivationToken(const QString& appId, int timeoutMs) {
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return {};
    std::unique_ptr<wl_display, decltype(&wl_display_disconnect)> display(
        wl_display_connect(nullptr), &wl_display_disconnect);
    if (!display) {
        qWarning("launcher: cannot connect to the Wayland display for an activation token");
        return {};
    }
    Request request;
    wl_registry* registry = wl_display_get_registry(display.get());
    wl_registry_add_listener(registry, &kRegistryListener, &request);
    // Returns once the announced globals were handled, so a null activation below means none was
    // offered.
    wl_display_roundtrip(display.get());
    QString token;
    if (!request.activation) {
        qWarning("launcher: the compositor offers no xdg-activation; the running launcher "
                 "may not come to the front");
    } else {
        xdg_activation_token_v1* pending =
            xdg_activation_v1_get_activation_token(request.activation);
        xdg_activation_token_v1_add_listener(pending, &kTokenListener, &request);
        xdg_activation_token_v1_set_app_id(pending, appId.toUtf8().constData());
        xdg_activation_token_v1_commit(pending);
        if (DispatchUntilDone(display.get(), request, timeoutMs))
            token = request.token;
        else
            qWarning("launcher: no activation token from the compositor");
        xdg_activation_token_v1_destroy(pending);
        xdg_activation_v1_destroy(request.activation);
    }
    // Proxies go before the display, which disconnects when the function returns.
    wl_registry_destroy(registry);
    wl_display_flush(display.get());
    return token;
}

} // namespace platform
