#pragma once

#include <QByteArray>
#include <QString>

namespace update {

// data.manifest, beside data.dat: the last files.xml the launcher accepted, kept only while its
// web root offers patches from it (manifest/ManifestDelta.h). Losing it costs one whole
// files.xml, never an update: nothing here is fatal.

QString KeptManifestPath(const QString& gameExecutable);

// The kept files.xml; empty when there is none, it is larger than `limit`, or it cannot be read
// (the run log says why).
QByteArray ReadKeptManifest(const QString& path, qint64 limit);

// Keeps `accepted` when its release offers patches (unless `kept` already holds the same
// bytes), else removes a kept one.
void KeepManifest(const QString& path, const QByteArray& accepted, const QByteArray& kept,
                  bool offersDeltas);

} // namespace update
