// Prints an xdg-activation token from the compositor, as a desktop's launcher would hand one
// to a program it starts (in XDG_ACTIVATION_TOKEN). Exits 1 without one.
#include "platform/ActivationToken.h"

#include <cstdio>

int main() {
    const QString token = platform::RequestActivationToken(QStringLiteral("desktop-test"));
    if (token.isEmpty())
        return 1;
    std::printf("%s\n", token.toUtf8().constData());
    return 0;
}
