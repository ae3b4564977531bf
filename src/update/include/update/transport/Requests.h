#pragma once

#include <QByteArray>
#include <QString>

namespace update {

// The address of an entry's single-file request: the base address, then the entry's path
// with "/" for "\", percent-encoded as UTF-8 except for its separators, and ".bz2".
QByteArray SingleFileUrl(const QString& base, const QString& path);

// The POST body of a batch: the list text compressed and percent-encoded, as "files=...".
QByteArray BatchBody(const QByteArray& listText);

} // namespace update
