#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace platform {

// An open file, closed when the handle goes. Failures are reported by the return value, with
// the cause in LastFileError().
class FileHandle {
public:
    FileHandle() = default;
    ~FileHandle();
    FileHandle(FileHandle&& other) noexcept;
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    // A fresh file for writing at `path`, for content that takes another name once verified:
    // whatever lies at `path` is removed first and the file is created anew, never through a
    // link (or, on Windows, a reparse point) planted there. Run bits only when `executable`,
    // narrowed by the umask as for any new file (Windows has no mode bits).
    static FileHandle CreatePart(const QString& path, bool executable);
    // An existing file for reading. The open never blocks (a FIFO planted at a path must not
    // hang a reader); IsRegular() tells what was opened.
    static FileHandle OpenForReading(const QString& path);
    // A file for adding to, made when missing: every write goes to its end as one piece, even
    // while other processes add to it too (a log). Others may read, rename or remove it meanwhile.
    static FileHandle OpenForAppending(const QString& path);

    bool isOpen() const { return native_ != kInvalid; }
    explicit operator bool() const { return isOpen(); }

    // Whether the file is a regular file (not a device, FIFO or folder).
    bool IsRegular() const;
    // The file's size; none on failure.
    std::optional<std::int64_t> Size() const;
    // The bytes free to this user on the file's file system; none when it cannot be told.
    std::optional<std::int64_t> FreeSpace() const;

    // Reads up to `size` bytes at the current position: the count, 0 at the end, -1 on failure.
    std::int64_t Read(char* data, std::size_t size);
    // Reads up to `size` bytes at `offset`, as Read does; threads may read one handle at once.
    std::int64_t ReadAt(std::int64_t offset, char* data, std::size_t size) const;
    // Writes all of `data`, picking up after short writes. False when the system refused or
    // stored nothing (then a full disk is the cause); *stored is what did reach the file.
    bool WriteAll(const char* data, std::size_t size, std::size_t* stored = nullptr);
    // Writes all of `data` at `offset`, as WriteAll does; threads may read the handle meanwhile.
    bool WriteAllAt(std::int64_t offset, const char* data, std::size_t size);
    // Cuts the file to `size` bytes (later writes of an appending handle go after them).
    bool Truncate(std::int64_t size);
    // Gives the file the permission bits `mode` (POSIX; Windows keeps no mode: always true).
    bool SetMode(int mode);
    // Hints that the file is read from start to end.
    void AdviseSequential();
    // Starts writing [from, to) to the disk without waiting; only a hint, a write error it
    // meets comes again from a later sync.
    void StartWriteback(std::int64_t from, std::int64_t to);
    // Closes the file; false when the system reported a write that did not reach it. Written
    // files reach stable storage no later than SyncFileSystem() over their file system returns.
    bool Close();

private:
    friend class FolderHandle; // opens files by name inside it
    FileHandle(std::intptr_t native, const QString& path, bool durable)
        : native_(native), path_(path), durable_(durable) {}

    static constexpr std::intptr_t kInvalid = -1;
    std::intptr_t native_ = kInvalid; // a descriptor, or a Windows HANDLE
    QString path_;                    // what it was opened as (Windows asks free space by path)
    bool durable_ = false;            // to reach stable storage (see Close())
};

} // namespace platform
