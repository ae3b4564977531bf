#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

namespace update {

// Opens a fresh part file for writing: whatever lies at `path` is removed first and the file
// is created anew, never through a link planted there (O_EXCL | O_NOFOLLOW). New content gets
// run bits only when `executable`, narrowed by the process's umask as any new file is.
// The descriptor, or -1 with errno set.
int OpenPartFile(const QByteArray& path, bool executable);

// The mode a verified part file takes before it is renamed over `target`: the replaced file's
// permission bits without set-user-id, set-group-id or sticky bits; none (-1) when there is no
// file to replace, so the part file keeps the mode it was created with.
int ReplacedFileMode(const QString& target);

} // namespace update
