#include "ManifestDeltas.h"

#include "platform/FileOperations.h"
#include "platform/SaveFile.h"
#include "update/codec/ZstdPatch.h"
#include "update/manifest/ManifestDelta.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <future>
#include <vector>

namespace publish {

namespace {

// A publish makes up to nine patches of a list that may run to megabytes. Measured on a
// 16,000-entry list with 200 entries changed: level 3 gives 5.3 KB in 0.1 s, level 19 4.4 KB
// in 3 s (against 1.2 MB for the whole list gzipped).
constexpr int kPatchLevel = 3;

bool ReadWhole(const QString& path, QByteArray* bytes, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    *bytes = file.readAll();
    return true;
}

} // namespace

bool WriteManifestDeltas(const QString& release, const QString& store, QString* error) {
    QByteArray manifest;
    if (!ReadWhole(QDir(release).filePath(QStringLiteral("files.xml")), &manifest, error))
        return false;
    if (!QDir().mkpath(store)) {
        *error = QStringLiteral("cannot create %1").arg(store);
        return false;
    }
    // Newest first; a kept manifest that cannot be read is dropped, not fatal.
    QFileInfoList kept =
        QDir(store).entryInfoList({QStringLiteral("*.xml")}, QDir::Files, QDir::Time);
    std::vector<QByteArray> earlier{manifest};
    for (const QFileInfo& info : kept) {
        QByteArray bytes;
        QString ignored;
        if (ReadWhole(info.filePath(), &bytes, &ignored))
            earlier.push_back(std::move(bytes));
    }

    // One patch per earlier manifest, each on a core of its own.
    std::vector<std::future<QByteArray>> patches;
    for (const QByteArray& from : earlier)
        patches.push_back(std::async(std::launch::async, [&from, &manifest] {
            return update::MakeZstdPatch(from, manifest, kPatchLevel);
        }));
    for (std::size_t i = 0; i < earlier.size(); ++i) {
        const QByteArray patch = patches[i].get();
        const QString path = QDir(release).filePath(update::ManifestDeltaPath(earlier[i]));
        if (patch.isEmpty()) {
            *error = QStringLiteral("cannot make %1: zstd failed").arg(path);
            return false;
        }
        if (!QDir().mkpath(QFileInfo(path).path()) || !platform::SaveFile(path, {patch}, error))
            return false;
    }

    const QString name =
        QString::fromLatin1(
            QCryptographicHash::hash(manifest, QCryptographicHash::Sha256).toHex()) +
        QStringLiteral(".xml");
    if (!platform::SaveFile(QDir(store).filePath(name), {manifest}, error))
        return false;
    // The newest stays: kept holds the earlier ones, newest first.
    for (qsizetype i = kKeptManifests - 1; i < kept.size(); ++i)
        platform::RemoveFile(kept[i].filePath());
    return true;
}

} // namespace publish
