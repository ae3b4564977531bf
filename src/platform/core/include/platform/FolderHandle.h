#pragma once

#include "platform/FileHandle.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace platform {

// A folder the program keeps its own files in, opened once and held: files are then opened,
// looked at and removed by name inside it, never through a link planted in its place or in
// theirs. Names are single file names, never paths.
class FolderHandle {
public:
    enum class Outcome {
        Opened,
        CannotCreate, // creating it failed (LastFileError())
        Missing,      // there is none (and none was to be created)
        NotAFolder,   // something else lies there: a link, a file (LastFileError())
        NotOwned,     // it belongs to another user
    };

    FolderHandle() = default;
    ~FolderHandle();
    FolderHandle(FolderHandle&& other) noexcept;
    FolderHandle& operator=(FolderHandle&& other) noexcept;
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;

    // The folder at `path`, only when it is a real folder (not a link or reparse point) that
    // this user owns; created first (readable by this user only, where the system says so)
    // when `create`. *outcome says why there is none.
    static FolderHandle Open(const QString& path, bool create, Outcome* outcome);

    bool isOpen() const { return native_ != kInvalid; }
    explicit operator bool() const { return isOpen(); }
    void Close();

    // The size of the regular file `name`; none when there is none (a link is none).
    std::optional<std::int64_t> RegularFileSize(QByteArrayView name) const;
    // `name` for reading.
    FileHandle OpenForReading(QByteArrayView name) const;
    // `name` for writing from its start: created (for this user only) or emptied.
    FileHandle OpenForWriting(QByteArrayView name) const;
    // A new `name` (for this user only) for reading and writing at given offsets; none when
    // something is there already.
    FileHandle CreateForReadingAndWriting(QByteArrayView name) const;
    // The existing `name` for writing at its end.
    FileHandle OpenForAppending(QByteArrayView name) const;
    bool Remove(QByteArrayView name) const;
    // The names inside (without "." and "..").
    std::vector<QByteArray> Names() const;

private:
    static constexpr std::intptr_t kInvalid = -1;
    std::intptr_t native_ = kInvalid; // a descriptor, or a Windows HANDLE that pins the folder
    QString path_;
};

} // namespace platform
