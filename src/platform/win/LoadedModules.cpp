#include "platform/Processes.h"

#include "platform/Paths.h"

#include "WinText.h"

#include <QDir>
#include <QFileInfo>

#include <windows.h>

namespace platform {

bool IsLoadedModule(const QString& path) {
    const QString wanted = QFileInfo(path).absoluteFilePath();
    if (wanted.isEmpty())
        return false;
    // Names on Windows match without regard to case.
    if (QFileInfo(ExecutablePath()).absoluteFilePath().compare(wanted, Qt::CaseInsensitive) == 0)
        return true;
    // The system matches a full path against every module mapped into the process.
    HMODULE module = nullptr;
    return ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                WideString(QDir::toNativeSeparators(wanted)).c_str(), &module) &&
           module != nullptr;
}

} // namespace platform
