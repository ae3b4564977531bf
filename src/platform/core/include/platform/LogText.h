#pragma once

#include <QString>

namespace platform {

// A message as one run-log line: control characters (line breaks included) written as escapes,
// so text from a server cannot forge lines of its own, and the user name and password of any
// address ("https://user:secret@host/") masked.
QString LogText(const QString& message);

} // namespace platform
