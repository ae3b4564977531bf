/*
 * Checks length and character range (0x21 to 0x7e) only; no compositor is asked.
 */
#include "platform/ActivationToken.h"

namespace platform {

bool IsPlausibleActivationToken(const QString& token) {
    if (token.isEmpty() || token.size() > 255)
        return false;
    for (QChar c : token)
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f)
            return false;
    return true;
}

} // namespace platform
