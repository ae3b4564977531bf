#pragma once

#include <QString>

// The cause of a failed file call, as the system gives it: errno on Linux, GetLastError() on
// Windows. The code is what a player reads out to support; the text is what the run log says.
namespace platform {

// The code of this thread's last failed call of the file layer (FileHandle, FolderHandle,
// FileOperations); read it right after the call that reported the failure.
int LastFileError();

// The system's text for `code` (strerror on Linux; FormatMessage's text and the code on
// Windows).
QString FileErrorText(int code);

} // namespace platform
