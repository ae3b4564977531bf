#pragma once

#include <QString>

namespace platform {

// An xdg-activation token from the Wayland compositor named by $WAYLAND_DISPLAY, asked for on a
// connection of its own (no window needed), for the application `appId`. Another client that
// is handed the token may use it to activate its window. Empty without a Wayland display, when
// the compositor has no xdg-activation or does not answer within `timeoutMs`.
QString RequestActivationToken(const QString& appId, int timeoutMs = 1000);

// Whether `token` can travel as one word of a line: 1 to 255 printable ASCII characters
// without spaces. Compositors make them so; anything else is not passed on.
bool IsPlausibleActivationToken(const QString& token);

} // namespace platform
