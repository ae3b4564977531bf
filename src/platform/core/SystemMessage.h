#pragma once

#include "platform/MessageBox.h"

namespace platform {

// Shows a message the system's own way when no presenter is installed; each platform has its
// own. The caller waits until the message is dismissed.
void ShowSystemMessage(const MessageRecord& record);

} // namespace platform
