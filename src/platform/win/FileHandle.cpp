#include "platform/FileHandle.h"

#include "LongPath.h"
#include "PendingFlushes.h"
#include "ShareRetry.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <initializer_list>
#include <utility>

namespace platform {

namespace {
HANDLE Native(std::intptr_t native) {
    return reinterpret_cast<HANDLE>(native);
}
std::intptr_t Stored(HANDLE handle) {
    return reinterpret_cast<std::intptr_t>(handle);
}
// The folder part of `path` ("." for a bare name), with the separator the calls want at its end.
std::wstring FolderOf(const QString& path) {
    const qsizetype cut =
        std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return LongPath(cut < 0 ? QStringLiteral(".") : path.left(cut + 1)) + L"\\";
}
} // namespace

FileHandle::~FileHandle() {
    if (isOpen())
        ::CloseHandle(Native(native_));
}

FileHandle::FileHandle(FileHandle&& other) noexcept
    : native_(std::exchange(other.native_, kInvalid)), path_(std::move(other.path_)),
      durable_(other.durable_) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        if (isOpen())
            ::CloseHandle(Native(native_));
        native_ = std::exchange(other.native_, kInvalid);
        path_ = std::move(other.path_);
        durable_ = other.durable_;
    }
    return *this;
}

// CREATE_NEW never opens what is there, a reparse point included; what is there goes first
// (DeleteFileW removes a link, not what it points to). Readers may open the file meanwhile,
// and it may be renamed or removed while open (a scanner reading it does not stop that).
FileHandle FileHandle::CreatePart(const QString& path, bool executable) {
    (void)executable; // Windows runs a program by its name, not by a mode
    const std::wstring name = LongPath(path);
    const auto create = [&] {
        return ::CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                             nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    };
    const auto failedWith = [](std::initializer_list<DWORD> errors) {
        const DWORD error = ::GetLastError();
        return std::find(errors.begin(), errors.end(), error) != errors.end();
    };
    // A part file of this run removed while its handle waits to be flushed keeps its name until
    // that handle is closed (Windows says access denied, Wine that it exists).
    const auto waitForOurs = [&](HANDLE made) {
        if (made != INVALID_HANDLE_VALUE)
            return made;
        pending_flushes::Settle();
        return create();
    };
    HANDLE handle = create();
    if (handle == INVALID_HANDLE_VALUE && failedWith({ERROR_FILE_EXISTS, ERROR_ALREADY_EXISTS})) {
        if (RetriedWhileShared([&] { return ::DeleteFileW(name.c_str()) != 0; }) ||
            ::GetLastError() == ERROR_FILE_NOT_FOUND) {
            handle = create();
            if (handle == INVALID_HANDLE_VALUE &&
                failedWith({ERROR_ACCESS_DENIED, ERROR_DELETE_PENDING, ERROR_FILE_EXISTS,
                            ERROR_ALREADY_EXISTS}))
                handle = waitForOurs(handle);
        }
    } else if (handle == INVALID_HANDLE_VALUE &&
               failedWith({ERROR_ACCESS_DENIED, ERROR_DELETE_PENDING})) {
        handle = waitForOurs(handle);
    }
    return handle == INVALID_HANDLE_VALUE ? FileHandle() : FileHandle(Stored(handle), path, true);
}

// Only the right to append: the system puts every write at the end, whoever else appends.
FileHandle FileHandle::OpenForAppending(const QString& path) {
    const HANDLE handle = ::CreateFileW(LongPath(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return handle == INVALID_HANDLE_VALUE ? FileHandle() : FileHandle(Stored(handle), path, false);
}

// A path with the "\\?\" prefix names no pipe or device: the open cannot block.
FileHandle FileHandle::OpenForReading(const QString& path) {
    const HANDLE handle = ::CreateFileW(LongPath(path).c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    return handle == INVALID_HANDLE_VALUE ? FileHandle() : FileHandle(Stored(handle), path, false);
}

bool FileHandle::IsRegular() const {
    BY_HANDLE_FILE_INFORMATION info;
    return ::GetFileType(Native(native_)) == FILE_TYPE_DISK &&
           ::GetFileInformationByHandle(Native(native_), &info) &&
           !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
}

std::optional<std::int64_t> FileHandle::Size() const {
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(Native(native_), &size))
        return std::nullopt;
    return std::int64_t(size.QuadPart);
}

std::optional<std::int64_t> FileHandle::FreeSpace() const {
    ULARGE_INTEGER available;
    if (!::GetDiskFreeSpaceExW(FolderOf(path_).c_str(), &available, nullptr, nullptr))
        return std::nullopt;
    return static_cast<std::int64_t>(
        std::min<unsigned long long>(available.QuadPart, INT64_MAX / 2));
}

std::int64_t FileHandle::Read(char* data, std::size_t size) {
    DWORD got = 0;
    const auto ask = static_cast<DWORD>(std::min<std::size_t>(size, std::size_t(1) << 30));
    if (!::ReadFile(Native(native_), data, ask, &got, nullptr))
        return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    return got;
}

namespace {
OVERLAPPED At(std::int64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xffffffff);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
}
} // namespace

// A synchronous handle reads at the offset given; the pointer it moves is never used for these.
std::int64_t FileHandle::ReadAt(std::int64_t offset, char* data, std::size_t size) const {
    DWORD got = 0;
    const auto ask = static_cast<DWORD>(std::min<std::size_t>(size, std::size_t(1) << 30));
    OVERLAPPED at = At(offset);
    if (!::ReadFile(Native(native_), data, ask, &got, &at))
        return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return got;
}

bool FileHandle::WriteAllAt(std::int64_t offset, const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const auto ask =
            static_cast<DWORD>(std::min<std::size_t>(size - done, std::size_t(1) << 30));
        DWORD wrote = 0;
        OVERLAPPED at = At(offset + std::int64_t(done));
        if (!::WriteFile(Native(native_), data + done, ask, &wrote, &at))
            return false;
        if (wrote == 0) {
            ::SetLastError(ERROR_DISK_FULL);
            return false;
        }
        done += wrote;
    }
    return true;
}

bool FileHandle::WriteAll(const char* data, std::size_t size, std::size_t* stored) {
    std::size_t done = 0;
    bool ok = true;
    while (done < size) {
        const auto ask =
            static_cast<DWORD>(std::min<std::size_t>(size - done, std::size_t(1) << 30));
        DWORD wrote = 0;
        if (!::WriteFile(Native(native_), data + done, ask, &wrote, nullptr)) {
            ok = false;
            break;
        }
        if (wrote == 0) {
            ::SetLastError(ERROR_DISK_FULL);
            ok = false;
            break;
        }
        done += wrote;
    }
    if (stored)
        *stored = done;
    return ok;
}

// The handle writes where its pointer is: after the cut, that is the end.
bool FileHandle::Truncate(std::int64_t size) {
    LARGE_INTEGER at;
    at.QuadPart = size;
    return ::SetFilePointerEx(Native(native_), at, nullptr, FILE_BEGIN) &&
           ::SetEndOfFile(Native(native_));
}

// Windows keeps no permission bits: a replaced file's attributes stay with the file that goes.
bool FileHandle::SetMode(int mode) {
    (void)mode;
    return true;
}

// Asked for at the open (FILE_FLAG_SEQUENTIAL_SCAN).
void FileHandle::AdviseSequential() {}

// Windows has no write-back hint that does not wait; Close() flushes part files.
void FileHandle::StartWriteback(std::int64_t from, std::int64_t to) {
    (void)from;
    (void)to;
}

// Without administrator rights there is no flush of a whole volume (the syncfs of Linux), so a
// file that will take a final name is flushed before SyncFileSystem returns: on threads of their
// own, its handle open until then (it may be renamed meanwhile: it shares deletion).
bool FileHandle::Close() {
    if (!isOpen())
        return true;
    const HANDLE handle = Native(std::exchange(native_, kInvalid));
    if (durable_) {
        pending_flushes::Add(handle);
        return true;
    }
    return ::CloseHandle(handle) != 0;
}

} // namespace platform
