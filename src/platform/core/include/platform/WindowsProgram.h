#pragma once

#include <QString>

namespace platform {

// Whether the file is a Windows program: it starts with an MZ header whose 32-bit offset at
// 0x3C points at the "PE\0\0" signature inside the file. Anything unreadable is not.
bool IsWindowsProgram(const QString& path);

} // namespace platform
