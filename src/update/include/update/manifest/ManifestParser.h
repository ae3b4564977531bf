#pragma once

#include "update/core/File.h"
#include "update/core/FileSet.h"
#include "update/manifest/ManifestRelease.h"

#include <QByteArray>
#include <QIODevice>

namespace update {

// Reads files.xml from the stream's current position into `set` (cleared first) and `self`
// (the launcher's own entry; a default File when the manifest has none). Returns false after
// a rejection it has already shown; throws platform::Exception for a bad hash or timestamp.
bool ParseManifest(QIODevice& stream, FileSet& set, File& self);
// The same, also reading the release attributes of the document element into `release`.
bool ParseManifest(QIODevice& stream, FileSet& set, File& self, ManifestRelease* release);

// The XML text the parser sees: the body decoded by its byte-order mark (without one: UTF-8
// when valid, Windows-1252 otherwise), split into lines at CR, LF or CR LF, each line in UTF-8
// followed by one LF.
QByteArray ManifestDocumentText(const QByteArray& body);

} // namespace update
