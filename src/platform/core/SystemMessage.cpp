/*
 * Writes the message to standard error as icon name, caption and text, in the local 8-bit
 * encoding, and returns without waiting for anyone.
 */
#include "SystemMessage.h"

#include <cstdio>

namespace platform {

namespace {
const char* IconName(MessageIcon icon) {
    switch (icon) {
    case MessageIcon::Error:
        return "error";
    case MessageIcon::Warning:
        return "warning";
    case MessageIcon::Information:
        return "information";
    case MessageIcon::None:
        // No icon gets the neutral label after the switch.
        break;
    }
    return "message";
}
} // namespace

void ShowSystemMessage(const MessageRecord& record) {
    std::fprintf(stderr, "%s: %s: %s\n", IconName(record.icon),
                 record.caption.toLocal8Bit().constData(), record.text.toLocal8Bit().constData());
}

} // namespace platform
