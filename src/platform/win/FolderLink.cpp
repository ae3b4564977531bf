#include "platform/FolderLink.h"

#include "LongPath.h"
#include "ShareRetry.h"

#include <QDir>
#include <QFileInfo>

#include <windows.h>

#include <winioctl.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

// The link is a directory junction, not a symbolic link: any user may make a junction (a
// symbolic link needs administrator rights or developer mode), every program on the machine, a
// web server too, takes it for the folder itself, and the server resolves it for clients of a
// share (which by default do not follow a symbolic link). Its cost: the target is absolute, so
// a web root moved together with its releases leads to the old place until the next publish.
namespace platform {

namespace {

// The mount-point form of the system's REPARSE_DATA_BUFFER (in the driver kit's headers only).
struct MountPointData {
    DWORD tag;
    WORD dataLength; // the bytes after `reserved`
    WORD reserved;
    WORD substituteOffset; // bytes into `names`, as are the other three
    WORD substituteLength;
    WORD printOffset;
    WORD printLength;
    WCHAR names[1];
};
constexpr DWORD kTagAndLengths = offsetof(MountPointData, substituteOffset);

// The reparse tag of `name` itself (not of what it leads to); 0 for anything else.
DWORD ReparseTag(const std::wstring& name) {
    WIN32_FIND_DATAW data;
    const HANDLE find =
        ::FindFirstFileExW(name.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE)
        return 0;
    ::FindClose(find);
    return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? data.dwReserved0 : 0;
}

bool IsLinkTag(DWORD tag) {
    return tag == IO_REPARSE_TAG_MOUNT_POINT || tag == IO_REPARSE_TAG_SYMLINK;
}

// A link of either kind to a folder is removed as a folder, one to a file as a file.
bool RemoveLinkItself(const std::wstring& name) {
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return false;
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        ::SetLastError(ERROR_NOT_A_REPARSE_POINT); // a real folder or file is never removed
        return false;
    }
    return RetriedWhileShared([&] {
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? ::RemoveDirectoryW(name.c_str()) != 0
                                                       : ::DeleteFileW(name.c_str()) != 0;
    });
}

// The junction's data: the target in the NT form it is stored in ("\??\C:\..."), and as it is
// shown ("C:\..."), in DWORDs for the alignment the system wants; *size is its length in bytes.
std::vector<DWORD> MountPoint(const std::wstring& target, std::size_t* size) {
    std::wstring substitute = target; // "\\?\C:\..." or "\\?\UNC\server\share\..."
    substitute[1] = L'?';
    std::wstring print = target.substr(4);
    if (print.compare(0, 4, L"UNC\\") == 0)
        print = L"\\\\" + print.substr(4);
    const std::size_t nameBytes = (substitute.size() + 1 + print.size() + 1) * sizeof(WCHAR);
    *size = offsetof(MountPointData, names) + nameBytes;
    std::vector<DWORD> buffer((*size + sizeof(DWORD) - 1) / sizeof(DWORD), 0);
    if (*size > MAXIMUM_REPARSE_DATA_BUFFER_SIZE)
        return buffer; // refused by the caller before a WORD could overflow
    auto* data = reinterpret_cast<MountPointData*>(buffer.data());
    data->tag = IO_REPARSE_TAG_MOUNT_POINT;
    data->dataLength = WORD(*size - kTagAndLengths);
    data->substituteOffset = 0;
    data->substituteLength = WORD(substitute.size() * sizeof(WCHAR));
    data->printOffset = WORD((substitute.size() + 1) * sizeof(WCHAR));
    data->printLength = WORD(print.size() * sizeof(WCHAR));
    std::memcpy(data->names, substitute.c_str(), substitute.size() * sizeof(WCHAR));
    std::memcpy(data->names + substitute.size() + 1, print.c_str(), print.size() * sizeof(WCHAR));
    return buffer;
}

} // namespace

// A junction is an empty folder with the target as its reparse data; the folder goes again when
// the data cannot be set (a file system without reparse points: FAT, some shares).
bool MakeFolderLink(const QString& link, const QString& target) {
    const QString folder = QFileInfo(QDir::current().absoluteFilePath(link)).path();
    std::size_t size = 0;
    const std::vector<DWORD> data =
        MountPoint(LongPath(QDir(folder).absoluteFilePath(target)), &size);
    if (size > MAXIMUM_REPARSE_DATA_BUFFER_SIZE) {
        ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    const std::wstring name = LongPath(link);
    if (!::CreateDirectoryW(name.c_str(), nullptr))
        return false;
    const HANDLE handle =
        ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    bool made = false;
    if (handle != INVALID_HANDLE_VALUE) {
        DWORD returned = 0;
        made = ::DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, const_cast<DWORD*>(data.data()),
                                 DWORD(size), nullptr, 0, &returned, nullptr) != 0;
        const DWORD error = ::GetLastError();
        ::CloseHandle(handle);
        ::SetLastError(error);
    }
    if (!made) {
        const DWORD error = ::GetLastError();
        ::RemoveDirectoryW(name.c_str());
        ::SetLastError(error);
    }
    return made;
}

bool IsFolderLink(const QString& path) {
    return IsLinkTag(ReparseTag(LongPath(path)));
}

// Opened through the link, the folder tells its own final path, every junction and link on the
// way resolved, as Linux's canonical path is.
QString FolderLinkTarget(const QString& link) {
    const HANDLE handle =
        ::CreateFileW(LongPath(link).c_str(), FILE_READ_ATTRIBUTES,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return QString();
    std::wstring path(MAX_PATH, L'\0');
    DWORD length = ::GetFinalPathNameByHandleW(handle, path.data(), DWORD(path.size()),
                                               FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length >= path.size()) { // too small: the length asked for counts the terminator
        path.resize(length);
        length = ::GetFinalPathNameByHandleW(handle, path.data(), DWORD(path.size()),
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    const DWORD error = ::GetLastError();
    ::CloseHandle(handle);
    if (length == 0 || length >= path.size()) {
        ::SetLastError(error);
        return QString();
    }
    QString final = QString::fromWCharArray(path.data(), length);
    if (final.startsWith(QLatin1String("\\\\?\\UNC\\")))
        final = QLatin1String("\\\\") + final.mid(8);
    else if (final.startsWith(QLatin1String("\\\\?\\")))
        final = final.mid(4);
    return QDir::fromNativeSeparators(final);
}

bool RemoveFolderLink(const QString& link) {
    return RemoveLinkItself(LongPath(link));
}

// Windows renames nothing over a folder, and a junction is one. So the link in place moves
// aside, `from` takes its name, and the old link goes: between the two renames, two changes to
// one folder's entries with nothing else done in between (the second is not retried), `to` is
// missing and a request for it fails. A process killed right there leaves no link at `to`; the
// one put aside is named after `from` ("<from>.replaced"), so whoever clears leftover `from`s
// clears it too. When `from` cannot take the name, the old link is put back.
bool SwitchFolderLink(const QString& from, const QString& to) {
    const std::wstring source = LongPath(from);
    const std::wstring target = LongPath(to);
    const std::wstring aside = source + L".replaced";
    const DWORD attributes = ::GetFileAttributesW(target.c_str());
    const bool replacing = attributes != INVALID_FILE_ATTRIBUTES;
    if (replacing) {
        if (!IsLinkTag(ReparseTag(target))) {
            ::SetLastError(ERROR_ALREADY_EXISTS); // a real folder or file is never replaced
            return false;
        }
        RemoveLinkItself(aside); // of a run killed there
        if (!RetriedWhileShared(
                [&] { return ::MoveFileExW(target.c_str(), aside.c_str(), 0) != 0; }))
            return false;
    }
    if (!::MoveFileExW(source.c_str(), target.c_str(), 0)) {
        const DWORD error = ::GetLastError();
        if (replacing)
            ::MoveFileExW(aside.c_str(), target.c_str(), 0);
        ::SetLastError(error);
        return false;
    }
    if (replacing)
        RemoveLinkItself(aside);
    return true;
}

} // namespace platform
