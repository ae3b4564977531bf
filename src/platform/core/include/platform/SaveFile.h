#pragma once

#include <QByteArrayView>
#include <QFileDevice>
#include <QSaveFile>
#include <QString>

#include <initializer_list>
#include <optional>

// Files replaced atomically (QSaveFile) whose failures name their cause. Buffered, a full disk
// shows up as a short write with no error at all, and the message ends in "Unknown error";
// unbuffered and written to the end, the refused write carries the system's own text ("No
// space left on device"), as a failed rename does.
namespace platform {

// Opens `file` for writing, unbuffered.
bool OpenForWriting(QSaveFile& file);

// Writes all of `data`, picking up after short writes, until it is done or the system refuses
// (the reason is then in file.errorString()).
bool WriteFully(QFileDevice& file, QByteArrayView data);

// Replaces `path` with `parts` in order, atomically, with `permissions` when given (else those
// of the file it replaces, or the default for a new one). On failure *error is "cannot write
// PATH: reason" and `path` is as it was.
bool SaveFile(const QString& path, std::initializer_list<QByteArrayView> parts, QString* error,
              std::optional<QFileDevice::Permissions> permissions = std::nullopt);

} // namespace platform
