#include "platform/FileOperations.h"

#include "LongPath.h"
#include "PendingFlushes.h"
#include "ShareRetry.h"

#include <windows.h>

#include <string>

namespace platform {

namespace {
// FILETIME counts 100 ns steps from 1601.
std::int64_t Nanoseconds(FILETIME time) {
    constexpr std::int64_t kFrom1601To1970 = 116444736000000000;
    const std::int64_t steps =
        (std::int64_t(time.dwHighDateTime) << 32) | std::int64_t(time.dwLowDateTime);
    return (steps - kFrom1601To1970) * 100;
}

FileFacts Facts(DWORD attributes, DWORD sizeHigh, DWORD sizeLow, FILETIME written) {
    FileFacts facts;
    facts.regular = !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE |
                                    FILE_ATTRIBUTE_REPARSE_POINT));
    facts.size = (std::int64_t(sizeHigh) << 32) | sizeLow;
    facts.modified = Nanoseconds(written);
    return facts;
}
// Empties and removes the folder `folder` (a long path). A reparse point inside (a junction, a
// link) is removed itself: Qt's removal would walk into a junction and empty its target.
bool RemoveFolderTree(const std::wstring& folder) {
    DWORD firstError = ERROR_SUCCESS;
    auto failed = [&firstError] {
        if (firstError == ERROR_SUCCESS)
            firstError = ::GetLastError();
    };
    WIN32_FIND_DATAW data;
    const HANDLE find = ::FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &data,
                                           FindExSearchNameMatch, nullptr, 0);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = data.cFileName;
            if (name == L"." || name == L"..")
                continue;
            const std::wstring entry = folder + L"\\" + name;
            const DWORD attributes = data.dwFileAttributes;
            bool removed = false;
            if ((attributes & FILE_ATTRIBUTE_DIRECTORY) &&
                !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
                removed = RemoveFolderTree(entry);
            } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
                removed =
                    RetriedWhileShared([&] { return ::RemoveDirectoryW(entry.c_str()) != 0; });
            } else {
                if (attributes & FILE_ATTRIBUTE_READONLY) // Linux removes such a file as any other
                    ::SetFileAttributesW(entry.c_str(),
                                         attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
                removed = RetriedWhileShared([&] { return ::DeleteFileW(entry.c_str()) != 0; });
            }
            if (!removed)
                failed();
        } while (::FindNextFileW(find, &data));
        ::FindClose(find);
    }
    if (RetriedWhileShared([&] { return ::RemoveDirectoryW(folder.c_str()) != 0; }))
        return true;
    failed();
    ::SetLastError(firstError);
    return false;
}

} // namespace

// Attributes by name are those of a link itself: only then is the file opened, to look through.
std::optional<FileFacts> LookUpFile(const QString& path) {
    const std::wstring name = LongPath(path);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data))
        return std::nullopt;
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return Facts(data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow,
                     data.ftLastWriteTime);
    const HANDLE handle = ::CreateFileW(
        name.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info;
    const bool looked = ::GetFileInformationByHandle(handle, &info);
    const DWORD error = ::GetLastError();
    ::CloseHandle(handle);
    if (!looked) {
        ::SetLastError(error);
        return std::nullopt;
    }
    return Facts(info.dwFileAttributes, info.nFileSizeHigh, info.nFileSizeLow,
                 info.ftLastWriteTime);
}

// A read-only mark on the target goes first: Linux renames over such a file as over any other.
bool RenameOver(const QString& from, const QString& to) {
    const std::wstring source = LongPath(from);
    const std::wstring target = LongPath(to);
    const auto move = [&] {
        return ::MoveFileExW(source.c_str(), target.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    };
    // Mostly there is no target yet: its attributes are looked at only when the move is refused
    // (every look-up of a name costs Wine a scan of the folder).
    if (move())
        return true;
    if (::GetLastError() == ERROR_ACCESS_DENIED) {
        const DWORD attributes = ::GetFileAttributesW(target.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
            !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            ::SetFileAttributesW(target.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
    }
    return RetriedWhileShared(move);
}

bool RemoveFile(const QString& path) {
    pending_flushes::Settle();
    const std::wstring name = LongPath(path);
    return RetriedWhileShared([&] { return ::DeleteFileW(name.c_str()) != 0; });
}

bool MakeFolder(const QString& path) {
    return ::CreateDirectoryW(LongPath(path).c_str(), nullptr) != 0;
}

bool RemoveEmptyFolder(const QString& path) {
    return ::RemoveDirectoryW(LongPath(path).c_str()) != 0;
}

bool MakeHardLink(const QString& existing, const QString& link) {
    return ::CreateHardLinkW(LongPath(link).c_str(), LongPath(existing).c_str(), nullptr) != 0;
}

bool RemoveTree(const QString& path) {
    const std::wstring name = LongPath(path);
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) // a link in its place: the link goes
        return RetriedWhileShared([&] {
            return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? ::RemoveDirectoryW(name.c_str()) != 0
                                                           : ::DeleteFileW(name.c_str()) != 0;
        });
    return RemoveFolderTree(name);
}

// There is no flush of a whole volume without administrator rights: the files that take final
// names are flushed as they are closed (FileHandle::Close); this waits for those flushes.
void SettleWrittenFiles() {
    pending_flushes::Settle();
}

bool SyncFileSystem(const QString& folder) {
    (void)folder;
    return pending_flushes::Drain();
}

} // namespace platform
