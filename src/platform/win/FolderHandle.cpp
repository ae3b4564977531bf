#include "platform/FolderHandle.h"

#include "LongPath.h"
#include "ShareRetry.h"

#include <windows.h>

#include <aclapi.h>

#include <memory>
#include <utility>

namespace platform {

namespace {

HANDLE Native(std::intptr_t native) {
    return reinterpret_cast<HANDLE>(native);
}

struct LocalFreer {
    void operator()(void* memory) const { ::LocalFree(memory); }
};

// The process's user and the owner its new objects get (the Administrators group for an
// elevated administrator): a folder owned by either is this user's.
bool OwnedByThisUser(HANDLE folder) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD looked = ::GetSecurityInfo(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                           &owner, nullptr, nullptr, nullptr, &descriptor);
    const std::unique_ptr<void, LocalFreer> freed(descriptor);
    // A file system without owners (FAT, exFAT) names none: no other user can own it either.
    if (looked == ERROR_NOT_SUPPORTED || looked == ERROR_INVALID_FUNCTION)
        return true;
    if (looked != ERROR_SUCCESS || !owner)
        return false;
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    bool owned = false;
    for (const TOKEN_INFORMATION_CLASS kind : {TokenUser, TokenOwner}) {
        DWORD size = 0;
        ::GetTokenInformation(token, kind, nullptr, 0, &size);
        auto buffer = std::make_unique<unsigned char[]>(size ? size : 1);
        if (size && ::GetTokenInformation(token, kind, buffer.get(), size, &size)) {
            const PSID sid = kind == TokenUser
                                 ? reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid
                                 : reinterpret_cast<TOKEN_OWNER*>(buffer.get())->Owner;
            owned = owned || ::EqualSid(sid, owner);
        }
    }
    ::CloseHandle(token);
    return owned;
}

// Whether an open handle is a plain file or folder rather than a reparse point (a symbolic
// link, a junction) opened as itself; sets an error that says so when it is not.
bool NoReparsePoint(HANDLE handle, bool folder) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(handle, &info))
        return false;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        ::SetLastError(ERROR_CANT_RESOLVE_FILENAME);
        return false;
    }
    if (bool(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != folder) {
        ::SetLastError(folder ? ERROR_DIRECTORY : ERROR_ACCESS_DENIED);
        return false;
    }
    return true;
}

} // namespace

FolderHandle::~FolderHandle() {
    Close();
}

FolderHandle::FolderHandle(FolderHandle&& other) noexcept
    : native_(std::exchange(other.native_, kInvalid)), path_(std::move(other.path_)) {}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
    if (this != &other) {
        Close();
        native_ = std::exchange(other.native_, kInvalid);
        path_ = std::move(other.path_);
    }
    return *this;
}

void FolderHandle::Close() {
    if (isOpen())
        ::CloseHandle(Native(std::exchange(native_, kInvalid)));
}

// Windows has no calls relative to a folder handle. Held without FILE_SHARE_DELETE, the handle
// pins the folder instead: while it is open nobody can rename it or put a link in its place, so
// names below its path are names inside it. A new folder inherits the game directory's access
// rules (Windows has no umask; the game directory is the player's own).
FolderHandle FolderHandle::Open(const QString& path, bool create, Outcome* outcome) {
    const std::wstring name = LongPath(path);
    if (create && !::CreateDirectoryW(name.c_str(), nullptr) &&
        ::GetLastError() != ERROR_ALREADY_EXISTS) {
        *outcome = Outcome::CannotCreate;
        return {};
    }
    const HANDLE handle =
        ::CreateFileW(name.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        *outcome = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                       ? Outcome::Missing
                       : Outcome::NotAFolder;
        return {};
    }
    if (!NoReparsePoint(handle, true)) {
        const DWORD error = ::GetLastError();
        ::CloseHandle(handle);
        ::SetLastError(error);
        *outcome = Outcome::NotAFolder;
        return {};
    }
    if (!OwnedByThisUser(handle)) {
        ::CloseHandle(handle);
        *outcome = Outcome::NotOwned;
        return {};
    }
    FolderHandle folder;
    folder.native_ = reinterpret_cast<std::intptr_t>(handle);
    folder.path_ = path;
    *outcome = Outcome::Opened;
    return folder;
}

namespace {
QString Inside(const QString& folder, QByteArrayView name) {
    return folder + QLatin1Char('\\') + QString::fromUtf8(name);
}

// Opens `name` inside the folder as itself, never what a reparse point there points to.
HANDLE OpenInside(const QString& path, DWORD access, DWORD disposition) {
    const HANDLE handle =
        ::CreateFileW(LongPath(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                      disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE || NoReparsePoint(handle, false))
        return handle;
    const DWORD error = ::GetLastError();
    ::CloseHandle(handle);
    ::SetLastError(error);
    return INVALID_HANDLE_VALUE;
}
} // namespace

std::optional<std::int64_t> FolderHandle::RegularFileSize(QByteArrayView name) const {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!isOpen() ||
        !::GetFileAttributesExW(LongPath(Inside(path_, name)).c_str(), GetFileExInfoStandard,
                                &data) ||
        (data.dwFileAttributes &
         (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)))
        return std::nullopt;
    return (std::int64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

FileHandle FolderHandle::OpenForReading(QByteArrayView name) const {
    const QString path = Inside(path_, name);
    const HANDLE handle = OpenInside(path, GENERIC_READ, OPEN_EXISTING);
    if (handle == INVALID_HANDLE_VALUE)
        return {};
    return FileHandle(reinterpret_cast<std::intptr_t>(handle), path, false);
}

// OPEN_ALWAYS and then the cut, rather than CREATE_ALWAYS: what is there is looked at before
// anything of it changes.
FileHandle FolderHandle::OpenForWriting(QByteArrayView name) const {
    const QString path = Inside(path_, name);
    const HANDLE handle = OpenInside(path, GENERIC_WRITE, OPEN_ALWAYS);
    if (handle == INVALID_HANDLE_VALUE)
        return {};
    FileHandle file(reinterpret_cast<std::intptr_t>(handle), path, false);
    if (!file.Truncate(0))
        return {};
    return file;
}

FileHandle FolderHandle::CreateForReadingAndWriting(QByteArrayView name) const {
    const QString path = Inside(path_, name);
    const HANDLE handle = OpenInside(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
    if (handle == INVALID_HANDLE_VALUE)
        return {};
    return FileHandle(reinterpret_cast<std::intptr_t>(handle), path, false);
}

FileHandle FolderHandle::OpenForAppending(QByteArrayView name) const {
    const QString path = Inside(path_, name);
    const HANDLE handle = OpenInside(path, GENERIC_WRITE, OPEN_EXISTING);
    if (handle == INVALID_HANDLE_VALUE)
        return {};
    LARGE_INTEGER none{};
    if (!::SetFilePointerEx(handle, none, nullptr, FILE_END)) {
        const DWORD error = ::GetLastError();
        ::CloseHandle(handle);
        ::SetLastError(error);
        return {};
    }
    return FileHandle(reinterpret_cast<std::intptr_t>(handle), path, false);
}

bool FolderHandle::Remove(QByteArrayView name) const {
    const std::wstring path = LongPath(Inside(path_, name));
    return RetriedWhileShared([&] { return ::DeleteFileW(path.c_str()) != 0; });
}

std::vector<QByteArray> FolderHandle::Names() const {
    std::vector<QByteArray> names;
    WIN32_FIND_DATAW found;
    const HANDLE search =
        ::FindFirstFileExW((LongPath(path_) + L"\\*").c_str(), FindExInfoBasic, &found,
                           FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        const QString name = QString::fromWCharArray(found.cFileName);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            names.push_back(name.toUtf8());
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return names;
}

} // namespace platform
