#include "platform/ActivationToken.h"

namespace platform {

// Windows has no activation tokens: the copy the player started lets the running one take the
// foreground instead (AllowPeerToComeForward).
QString RequestActivationToken(const QString&, int) {
    return {};
}

} // namespace platform
