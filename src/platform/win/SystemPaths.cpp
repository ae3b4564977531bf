#include "SystemPaths.h"

#include "platform/Paths.h"

#include <QDir>

#include <shlobj.h>
#include <windows.h>

namespace platform {

QString SystemExecutablePath() {
    // The path may be longer than MAX_PATH: grow the buffer until it fits.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return {};
        if (length < buffer.size())
            return QDir::fromNativeSeparators(
                QString::fromWCharArray(buffer.data(), static_cast<qsizetype>(length)));
        buffer.resize(buffer.size() * 2);
    }
}

// The user's local (not roaming) application data: a run log belongs to this machine.
// The known folder is asked once: the run log asks for it with every line.
QString StateDirectory() {
    static const QString directory = [] {
        PWSTR path = nullptr;
        QString result;
        if (SUCCEEDED(
                ::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &path)))
            result = QDir::fromNativeSeparators(QString::fromWCharArray(path));
        ::CoTaskMemFree(path);
        if (result.isEmpty())
            result = QDir::fromNativeSeparators(qEnvironmentVariable("LOCALAPPDATA"));
        return result;
    }();
    return directory;
}

} // namespace platform
