#pragma once

#include <QString>

#include <string>

namespace platform {

// Qt's UTF-16 as the system's wide strings.
inline std::wstring WideString(const QString& text) {
    return text.toStdWString();
}

// The system's description of an error code, followed by the code in decimal (the code is what
// a player reads out to support).
QString SystemErrorText(unsigned long code);

} // namespace platform
