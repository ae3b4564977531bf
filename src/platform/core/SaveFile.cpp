/*
 * Writes a file through a QSaveFile, so the target changes only when commit succeeds; after any
 * earlier failure the destructor discards the temporary file.
 */
#include "platform/SaveFile.h"

namespace platform {

bool OpenForWriting(QSaveFile& file) {
    return file.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

// One write may take only part of the data, so the loop drops what was taken and goes on; 0 counts
// as failure, or it would spin forever.
bool WriteFully(QFileDevice& file, QByteArrayView data) {
    while (!data.isEmpty()) {
        const qint64 written = file.write(data.data(), data.size());
        if (written <= 0)
            return false;
        data = data.sliced(written);
    }
    return true;
}

bool SaveFile(const QString& path, std::initializer_list<QByteArrayView> parts, QString* error,
              std::optional<QFileDevice::Permissions> permissions) {
    QSaveFile file(path);
    bool ok = OpenForWriting(file) && (!permissions || file.setPermissions(*permissions));
    for (auto it = parts.begin(); ok && it != parts.end(); ++it)
        ok = WriteFully(file, *it);
    if (ok && file.commit())
        return true;
    if (error)
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    return false;
}

} // namespace platform
