/*
 * Keeps a copy of the last accepted files.xml beside data.dat, for a server that offers deltas.
 * ReadKeptManifest gives the kept bytes, and KeepManifest later compares them with the accepted
 * ones to decide whether to write. Trouble with the copy does not throw here: reading falls back
 * to an empty array.
 */
#include "update/local/KeptManifest.h"

#include "platform/FileOperations.h"
#include "platform/SaveFile.h"
#include "update/core/LauncherStateNames.h"
#include "update/core/UpdateLog.h"
#include "update/local/DataFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace update {

QString KeptManifestPath(const QString& gameExecutable) {
    QString path = DataFilePath(gameExecutable);
    path.chop(QStringLiteral("data.dat").size());
    return path + QLatin1String(kKeptManifestName);
}

QByteArray ReadKeptManifest(const QString& path, qint64 limit) {
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcUpdate).noquote() << "kept files.xml not read:" << file.errorString();
        return {};
    }
    // Checked before readAll, so an oversized file is never loaded into memory; one of exactly
    // `limit` bytes is still read.
    if (file.size() > limit) {
        qCWarning(lcUpdate) << "kept files.xml not used: larger than" << limit << "bytes";
        return {};
    }
    QByteArray bytes = file.readAll();
    // A short read would give a truncated manifest, so it counts as none.
    if (bytes.size() != file.size()) {
        qCWarning(lcUpdate).noquote() << "kept files.xml not read:" << file.errorString();
        return {};
    }
    return bytes;
}

void KeepManifest(const QString& path, const QByteArray& accepted, const QByteArray& kept,
                  bool offersDeltas) {
    // Without deltas a kept copy has no use, so one from an earlier run is removed.
    if (!offersDeltas) {
        if (QFile::exists(path) && !platform::RemoveFile(path))
            qCWarning(lcUpdate).noquote() << "kept files.xml not removed:" << path;
        return;
    }
    // Unchanged bytes are not written again.
    if (accepted == kept)
        return;
    // A fresh install keeps it before the files arrive, the folder of data.dat included.
    QString error;
    if (!QDir().mkpath(QFileInfo(path).path()))
        error = QStringLiteral("cannot create the folder of %1").arg(path);
    else if (!platform::SaveFile(path, {accepted}, &error))
        qCWarning(lcUpdate).noquote() << "files.xml not kept:" << error;
}

} // namespace update
