/*
 * Turns a Windows error code into one line of text, falling back to the bare number when the
 * system has no description for it.
 */
#include "WinText.h"

#include <windows.h>

namespace platform {

QString SystemErrorText(unsigned long code) {
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // System messages usually end in a line break, which must go before the code is appended.
    QString description =
        length ? QString::fromWCharArray(text, static_cast<qsizetype>(length)).trimmed()
               : QString();
    ::LocalFree(text);
    if (description.isEmpty())
        return QStringLiteral("error %1").arg(code);
    return QStringLiteral("%1 (%2)").arg(description).arg(code);
}

} // namespace platform
