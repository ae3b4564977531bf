#pragma once

#include <QString>

namespace publish {

// The files.xml of recent publishes, kept in the releases' directory, so that every release
// offers its files.xml as a patch from each of them (update/manifest/ManifestDelta.h): a player
// whose launcher holds one of them fetches what changed instead of the whole list, and one who
// is up to date fetches a few bytes. Older ones are dropped; their players fetch the whole list.
inline constexpr int kKeptManifests = 8;

// Writes release/files.xml.from/ (a patch to release/files.xml from each manifest in `store`
// and from itself), then adds release/files.xml to `store` and drops all but the newest
// kKeptManifests there. False with `error` when a patch cannot be written.
bool WriteManifestDeltas(const QString& release, const QString& store, QString* error);

} // namespace publish
