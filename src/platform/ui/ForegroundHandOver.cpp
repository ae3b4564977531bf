/*
 * Does nothing here, so callers need no platform check.
 */
#include "platform/ForegroundHandOver.h"

namespace platform {

void AllowPeerToComeForward(qintptr) {}

} // namespace platform
