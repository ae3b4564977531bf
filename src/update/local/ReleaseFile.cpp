/*
 * Keeps a release number as decimal text in the game executable's folder under the launcher's
 * directory. Reading tells an absent file, which gives no value, from an unreadable or malformed
 * one, which throws.
 */
#include "update/local/ReleaseFile.h"

#include "platform/Exception.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace update {

QString ReleaseFilePath(const QString& gameExecutable) {
    return platform::LauncherDirectory() +
           platform::ToPosixPath(platform::DirectoryPart(gameExecutable)) +
           QLatin1String(kReleaseFileName);
}

std::optional<std::uint64_t> ReadReleaseFile(const QString& path) {
    QFile file(path);
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        throw platform::Exception(
            QStringLiteral("Cannot open file \"%1\". %2").arg(path, file.errorString()));
    // A 64-bit number has at most 20 digits, so 64 bytes leave room for white space around it; 12
    // and a line feed read as 12.
    const QByteArray text = file.read(64).trimmed();
    bool ok = false;
    const qulonglong value = text.toULongLong(&ok, 10);
    if (!ok || value == 0 || text.startsWith('+'))
        throw platform::Exception(
            QStringLiteral("File \"%1\" holds no release number; remove it to accept any signed "
                           "release again")
                .arg(path));
    return value;
}

// The release must not be 0, which ReadReleaseFile refuses.
void WriteReleaseFile(const QString& path, std::uint64_t release) {
    const QByteArray text = QByteArray::number(static_cast<qulonglong>(release)) + '\n';
    // A fresh install records the release before the game's folders exist.
    QDir().mkpath(QFileInfo(path).path());
    // QSaveFile replaces the old file only at commit, so a failed write leaves the earlier number
    // in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        throw platform::Exception(
            QStringLiteral("Cannot write file \"%1\". %2").arg(path, file.errorString()));
}

} // namespace update
